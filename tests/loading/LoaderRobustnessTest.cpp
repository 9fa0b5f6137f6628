// The loader against hosts that call from several threads, close while a load is stalled,
// or hand over saved states with broken numbers.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <thread>

#include "SlotBuilder.h"
#include "TestFiles.h"

using namespace vantoli;
using namespace vantoli::test;

namespace
{
SlotStatus statusOf (VantoliProcessor& p, int slot) { return p.getSlotStatuses()[(size_t) slot]; }

// Holds the load jobs that reach it until it is opened, as a long load would; shared, so
// that a job still held after the test's processor is gone finds it alive.
struct LoadGate
{
    void hold() { opened.wait(); }
    void open() { opened.signal(); }
    juce::WaitableEvent opened { true };
};

juce::MemoryBlock stateOf (VantoliProcessor& p)
{
    juce::MemoryBlock blob;
    p.getStateInformation (blob);
    return blob;
}

// A saved state with some attributes of its root, or of one parameter, replaced.
juce::MemoryBlock patchedState (const juce::MemoryBlock& blob, const juce::String& levels, const juce::String& parameterId = {},
                                const juce::String& parameterValue = {})
{
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    if (levels.isNotEmpty())
        xml->setAttribute ("autoGainDb", levels);
    if (parameterId.isNotEmpty())
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute ("id") == parameterId)
                child->setAttribute ("value", parameterValue);
    juce::MemoryBlock patched;
    juce::AudioProcessor::copyXmlToBinary (*xml, patched);
    return patched;
}

void play (VantoliProcessor& p, int blocks = 4)
{
    for (int i = 0; i < blocks; ++i)
        processOneBlock (p, 256, 0.2f);
    p.timerCallback();
}

juce::String levelField (VantoliProcessor& p, int slot)
{
    const auto blob = stateOf (p);
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    juce::StringArray fields;
    fields.addTokens (xml->getStringAttribute ("autoGainDb"), ",", "");
    return fields[slot];
}
} // namespace

TEST (ProcessorLifetime, ClosingWhileALoadIsStalledReturnsAndTheLateResultIsDropped)
{
    TestFolder files;
    const auto good = files.capture ("good.nam").getFullPathName();
    const auto slow = files.capture ("slow.nam").getFullPathName();
    const auto gate = std::make_shared<LoadGate>();

    auto p = std::make_unique<VantoliProcessor>();
    p->prepareToPlay (48000.0, 256);
    p->getChainLoader().beforeBuild = [gate] (int slot) {
        if (slot == 1)
            gate->hold();
    };
    setChain (*p, chainOf ({ good, slow }));
    // Let the load of slot 1 start.
    for (int i = 0; i < 40 && p->workerPool->getNumJobs() > 1; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    juce::Thread::sleep (100);
    ASSERT_EQ (statusOf (*p, 1).state, SlotStatus::loading);

    p.reset(); // waits a bounded time, then lets the stalled job finish on its own

    gate->open();
    for (int i = 0; i < 20; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    SUCCEED(); // no crash, no hang: the job's late result reached nothing that was gone
}

namespace
{
std::atomic<int> cancelStep { 0 };
} // namespace

TEST (ProcessorLifetime, ACancelledLoadThreadUnwindsInsteadOfAborting)
{
    TestFolder files;
    // The thread is cancelled at the first system call of the load that can be cancelled:
    // where the file is opened, inside the loader's handlers of every exception.
    for (const auto& file : { files.capture ("capture.nam"), files.impulseResponse ("room.wav", 48000.0, 0.1) })
    {
        SCOPED_TRACE (file.getFileName());
        // In a child process: glibc aborts the whole process when a cancelled thread's
        // unwind is swallowed.
        EXPECT_EXIT (
            {
                auto* name = new juce::String (file.getFullPathName());
                pthread_t thread {};
                pthread_create (&thread, nullptr,
                                [] (void* arg) -> void* {
                                    pthread_setcancelstate (PTHREAD_CANCEL_DISABLE, nullptr);
                                    cancelStep = 1;
                                    while (cancelStep.load() != 2)
                                        std::this_thread::yield();
                                    pthread_setcancelstate (PTHREAD_CANCEL_ENABLE, nullptr);
                                    const ProcessSpec settings;
                                    juce::String error;
                                    (void) buildModule (*static_cast<juce::String*> (arg), settings, error);
                                    return nullptr;
                                },
                                name);
                while (cancelStep.load() != 1)
                    std::this_thread::yield();
                pthread_cancel (thread);
                cancelStep = 2;
                void* result = nullptr;
                pthread_join (thread, &result);
                std::_Exit (result == PTHREAD_CANCELED ? 0 : 3);
            },
            ::testing::ExitedWithCode (0), "");
    }
}

// A processor and two saved states of it: one with a capture in slot 0, one empty.
class RestoreOnHostThread : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p.prepareToPlay (48000.0, 64);
        setChain (p, chainOf ({ capture }));
        ASSERT_TRUE (waitForLoads (p));
        full = stateOf (p);
        setChain (p, "{}");
        empty = stateOf (p);
        ASSERT_TRUE (waitForLoads (p));
    }

    void restore (const juce::MemoryBlock& blob) { p.setStateInformation (blob.getData(), (int) blob.getSize()); }

    // After the empty state was restored last: nothing plays in slot 0, and it says so.
    void expectSlotEmptyAndSilent()
    {
        ASSERT_TRUE (waitForLoads (p));
        processOneBlock (p);
        p.timerCallback();
        const auto* state = p.engine.slot (0).state.load();
        EXPECT_TRUE (state == nullptr || state->module().kind() == ModuleKind::empty) << "still playing " << state->module().path();
        EXPECT_EQ (statusOf (p, 0).state, SlotStatus::empty);
    }

    TestFolder files;
    juce::String capture = files.capture ("a.nam").getFullPathName();
    VantoliProcessor p;
    juce::MemoryBlock full, empty;
};

TEST_F (RestoreOnHostThread, AStateRestoredJustBeforeAnInstallWins)
{
    // The host restores the empty chain on its own thread just as the capture's result is
    // about to be installed.
    std::thread host;
    p.getChainLoader().beforeInstall = [&] (int) {
        host = std::thread ([&] { restore (empty); });
        juce::Thread::sleep (50);
    };
    restore (full);
    ASSERT_TRUE (waitForLoads (p));
    host.join();
    p.getChainLoader().beforeInstall = nullptr;
    expectSlotEmptyAndSilent();
}

TEST_F (RestoreOnHostThread, RapidRestoresNeverLeaveAnOldCapturePlaying)
{
    // A capture, then very soon none, restored on the host's thread while the first
    // capture's load result arrives on the message thread.
    for (int round = 0; round < 100; ++round)
    {
        SCOPED_TRACE (round);
        std::atomic<bool> done { false };
        std::thread host ([&] {
            restore (full);
            std::this_thread::sleep_for (std::chrono::microseconds ((round * 37) % 3000));
            restore (empty);
            done = true;
        });
        while (! done.load())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        host.join();
        expectSlotEmptyAndSilent();
        if (HasFailure())
            return;
    }
}

TEST (SavedState, NonFiniteNumbersRestoreAsDefaults)
{
    TestFolder files;
    const auto capture = files.capture ("a.nam").getFullPathName();
    VantoliProcessor source;
    setChain (source, chainOf ({ capture }));
    const auto blob = stateOf (source);

    // So do numbers JUCE's reader would gather past the range of an int, and texts too
    // long to be a number this program wrote.
    const std::string tooLong = "1" + std::string (70, '0');
    for (const char* text : { "nan", "inf", "-inf", "NaN", "1e9999999999", "-2.5E+00000012345678901", tooLong.c_str() })
    {
        SCOPED_TRACE (text);
        VantoliProcessor p;
        p.prepareToPlay (48000.0, 256);
        const auto patched = patchedState (blob, juce::String (text) + ",,,,,,,", "output", text);
        p.setStateInformation (patched.getData(), (int) patched.getSize());
        ASSERT_TRUE (waitForLoads (p));
        play (p);

        EXPECT_EQ (p.parameters.getRawParameterValue ("output")->load(), 0.0f);
        const auto* state = p.engine.slot (0).state.load();
        ASSERT_NE (state, nullptr);
        EXPECT_TRUE (state->autoLevelSettled());
        EXPECT_EQ (state->autoGainDb(), 0.0f);
        EXPECT_EQ (levelField (p, 0), "0.0000");
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.clear();
        buffer.setSample (0, 10, 0.5f);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        EXPECT_TRUE (std::isfinite (buffer.getMagnitude (0, 64)));
    }
}

class LevelsAcrossFileChanges : public ::testing::Test
{
protected:
    void SetUp() override
    {
        p.prepareToPlay (48000.0, 256);
        setChain (p, chainOf ({ first }));
        ASSERT_TRUE (waitForLoads (p));
        play (p, 1);
        p.engine.postRestore (0, 10.0f);
        play (p);
        ASSERT_EQ (levelField (p, 0), "10.0000");
    }

    TestFolder files;
    juce::String first = files.capture ("first.nam").getFullPathName();
    juce::String second = files.capture ("second.nam", 48000.0, nullptr, 4).getFullPathName();
    VantoliProcessor p;
};

TEST_F (LevelsAcrossFileChanges, ANewCaptureInABypassedSlotIsSavedUnmeasured)
{
    p.parameters.getParameter (slotBypassId (0))->setValueNotifyingHost (1.0f);
    p.timerCallback();
    setChain (p, chainOf ({ second }));
    ASSERT_TRUE (waitForLoads (p));
    play (p);
    EXPECT_EQ (p.engine.slot (0).state.load()->module().path(), second);
    EXPECT_EQ (levelField (p, 0), "");
    EXPECT_FALSE (statusOf (p, 0).autoGainSettled);
}

TEST_F (LevelsAcrossFileChanges, AnEmptiedSlotIsSavedWithoutALevel)
{
    setChain (p, chainOf ({ "" }));
    EXPECT_EQ (levelField (p, 0), "");
}

TEST_F (LevelsAcrossFileChanges, ALoadThatFailsLeavesThePlayingCaptureMeasured)
{
    const auto broken = files.text ("broken.nam", "{ not a capture").getFullPathName();
    setChain (p, chainOf ({ broken }));
    ASSERT_TRUE (waitForLoads (p));
    play (p);
    EXPECT_EQ (statusOf (p, 0).state, SlotStatus::failed);
    const auto* state = p.engine.slot (0).state.load();
    EXPECT_EQ (state->module().path(), first);
    EXPECT_TRUE (state->autoLevelSettled());
    EXPECT_FLOAT_EQ (state->autoGainDb(), 10.0f);
}

TEST_F (LevelsAcrossFileChanges, ALevelRestoredWhileANewCaptureLoadsGoesToTheNewCapture)
{
    setChain (p, chainOf ({ second }));
    auto blob = stateOf (p);
    blob = patchedState (blob, "-3,,,,,,,");
    p.setStateInformation (blob.getData(), (int) blob.getSize());
    const auto* playing = p.engine.slot (0).state.load();
    EXPECT_FLOAT_EQ (playing->autoGainDb(), 10.0f); // the old capture is left alone
    ASSERT_TRUE (waitForLoads (p));
    play (p);
    const auto* state = p.engine.slot (0).state.load();
    EXPECT_EQ (state->module().path(), second);
    EXPECT_TRUE (state->autoLevelSettled());
    EXPECT_FLOAT_EQ (state->autoGainDb(), -3.0f);
}

TEST (Quality, AChangeWhileABuiltStateWaitsToBeInstalledReachesIt)
{
    TestFolder files;
    VantoliProcessor p;
    p.prepareToPlay (48000.0, 256);
    p.parameters.getParameter ("bypass")->setValueNotifyingHost (1.0f); // installs wait
    setChain (p, chainOf ({ files.slimmableCapture ("slim.nam").getFullPathName() }));
    ASSERT_TRUE (waitForLoads (p));
    p.parameters.getParameter (slotQualityId (0))->setValueNotifyingHost (0.1f);
    p.timerCallback();
    processOneBlock (p); // bypassed: nothing installed
    p.parameters.getParameter ("bypass")->setValueNotifyingHost (0.0f);
    processOneBlock (p);
    p.timerCallback();
    const auto* state = p.engine.slot (0).state.load();
    ASSERT_NE (state, nullptr);
    EXPECT_NEAR (state->module().capture (0)->quality, 0.1, 1e-6);
}

TEST (Latency, AReloadThatFailsAfterNewSettingsReportsNoLatency)
{
    TestFolder files;
    auto capture = files.capture ("at44k.nam", 44100.0);
    VantoliProcessor p;
    p.prepareToPlay (48000.0, 512);
    setChain (p, chainOf ({ capture.getFullPathName() }));
    ASSERT_TRUE (waitForLoads (p));
    processOneBlock (p);
    p.timerCallback();
    ASSERT_GT (p.getLatencySamples(), 0);

    capture.deleteFile();
    p.prepareToPlay (48000.0, 256);
    ASSERT_TRUE (waitForLoads (p));
    processOneBlock (p);
    p.timerCallback();
    EXPECT_EQ (statusOf (p, 0).state, SlotStatus::failed);
    EXPECT_EQ (p.getLatencySamples(), 0);
}
