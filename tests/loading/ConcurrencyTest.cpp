// The message thread changes the chain and the parameters while another thread plays.
// Meant for the ThreadSanitizer build, where any data race fails the run.
#include <gtest/gtest.h>

#include <thread>

#include "TestFiles.h"

using namespace vantoli;
using namespace vantoli::test;

// Runs the processor's audio path on a background thread while the test thread keeps swapping the
// slot chain, requesting remeasures and moving parameters, then checks that everything settles
// into a consistent final state. The audio thread loops until the atomic running flag is cleared
// and counts blocks so the test can tell processing continued. After twelve rounds the test
// installs a full chain, waits for loads, and compares each slot's reported status with the
// engine's installed path and live state.
TEST (Concurrency, ChainChangesWhileAnotherThreadProcesses)
{
    TestFolder files;
    const auto a = files.capture ("a.nam", 48000.0).getFullPathName();
    const auto b = files.capture ("b.nam", 44100.0, nullptr, 5).getFullPathName();
    const auto ir = files.impulseResponse ("cab.wav", 48000.0, 0.02).getFullPathName();

    VantoliProcessor p;
    p.prepareToPlay (48000.0, 128);
    p.parameters.getParameter (slotAutoGainId (0))->setValueNotifyingHost (1.0f);
    // setValueNotifyingHost takes a normalised value, so the plain band count 2 is mapped into
    // 0..1 first.
    p.parameters.getParameter (slotBandsId (1))->setValueNotifyingHost (p.parameters.getParameter (slotBandsId (1))->convertTo0to1 (2.0f));

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer midi;
        while (running.load())
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.1f, 128);
            p.processBlock (buffer, midi);
            // The block count lets the test later wait for fresh blocks and check that processing
            // actually ran.
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    const juce::String chains[] = {
        chainOf ({ a, b, ir }),
        chainOf ({ b, ir, "", a }),
        chainOf ({ ir, "", a }),
        "{}",
    };
    for (int round = 0; round < 12; ++round)
    {
        // round % 4 cycles through the four chains three times, so the loop's last round leaves
        // the empty "{}" chain set.
        setChain (p, chains[round % 4]);
        p.requestRemeasure (round % numSlots);
        // round % 3 / 2 steps quality through 0, 0.5 and 1; the output value below steps through
        // 0, 0.25, 0.5, 0.75 and 1.
        p.parameters.getParameter (slotQualityId (0))->setValueNotifyingHost ((float) (round % 3) / 2.0f);
        p.parameters.getParameter ("output")->setValueNotifyingHost ((float) (round % 5) / 4.0f);
        const auto end = juce::Time::getMillisecondCounter() + 60;
        while (juce::Time::getMillisecondCounter() < end)
        {
            // Each 5 ms dispatch lets queued messages run, and timerCallback is then driven by
            // hand, giving about twelve passes per 60 ms round.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            p.timerCallback();
            (void) p.getSlotStatuses();
        }
    }
    // End on a full chain while the audio thread still plays, so its states get installed.
    setChain (p, chains[0]);
    const bool settled = waitForLoads (p, 30000);
    const int before = blocks.load();
    // Four more blocks after settling guarantee the audio thread processed with the newly
    // installed states.
    while (blocks.load() < before + 4)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    running = false;
    audio.join();

    // The settle check is asserted only after join, because an early return from ASSERT would
    // destroy a still-joinable std::thread.
    ASSERT_TRUE (settled);
    EXPECT_GT (blocks.load(), 10);
    const auto statuses = p.getSlotStatuses();
    const char* names[] = { "a", "b", "cab" };
    for (int i = 0; i < numSlots; ++i)
    {
        SCOPED_TRACE (i);
        const auto& status = statuses[(size_t) i];
        if (i < 3)
        {
            EXPECT_EQ (status.state, SlotStatus::ready) << status.message;
            EXPECT_EQ (status.name, names[i]);
            EXPECT_EQ (p.engine.installedSlot (i).path, i == 0 ? a : i == 1 ? b : ir);
            // ASSERT stops this slot's checks before the next line dereferences a null state.
            ASSERT_NE (p.engine.slot (i).state.load(), nullptr);
            EXPECT_EQ (p.engine.slot (i).state.load()->module().path(), p.engine.installedSlot (i).path);
        }
        else
        {
            EXPECT_EQ (status.state, SlotStatus::empty);
            const auto* state = p.engine.slot (i).state.load();
            // An emptied slot may hold no state at all or a module of kind empty; either is
            // accepted.
            EXPECT_TRUE (state == nullptr || state->module().kind() == ModuleKind::empty);
        }
    }
}
