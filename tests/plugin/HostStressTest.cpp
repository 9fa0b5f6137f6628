// A host-style stress battery of the whole processor, of the kind plug-in validators run:
// every sample rate a host offers, blocks of 1 to 8192 samples (odd ones, sizes that
// change every call, and blocks longer than the prepared maximum), mono and stereo
// layouts, all 82 parameters automated every block, state saved and restored while
// audio runs, repeated prepare/release, and chains of captures of every architecture
// (some at 44.1 kHz, so they run resampled) with impulse responses.
//
// Checks: nothing crashes, the output is always finite, processBlock never allocates,
// frees or locks, and silence in gives exact silence out on an empty chain with the
// default parameters.
#include <gtest/gtest.h>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <thread>

#include "RealtimeGuard.h"
#include "TestFiles.h"

using namespace vantoli;
using namespace vantoli::test;

#if VANTOLI_NO_REALTIME_GUARD
// The ThreadSanitizer build owns malloc and the locks: there the battery runs for races
// and crashes only, with a guard that counts nothing.
namespace vantoli::test
{
RealtimeGuard::RealtimeGuard() noexcept = default;
RealtimeGuard::~RealtimeGuard() = default;
RealtimeCounts RealtimeGuard::counts() const noexcept { return {}; }
bool interpositionActive() noexcept { return false; }
} // namespace vantoli::test
#endif

namespace
{
const double sampleRates[] = { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 };

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int sizeScale = 4; // fewer and shorter blocks under a sanitizer
#else
constexpr int sizeScale = 1;
#endif
const int oddSizes[] = { 1, 7, 63, 64, 100, 511, 1024, 4097, 8192 };

struct Layout
{
    const char* name;
    juce::AudioChannelSet in, out;
};

const Layout layouts[] = {
    { "MonoToMono", juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono() },
    { "MonoToStereo", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() },
    { "StereoToStereo", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo() },
};

bool setLayout (VantoliProcessor& p, const Layout& layout)
{
    juce::AudioProcessor::BusesLayout buses;
    buses.inputBuses.add (layout.in);
    buses.outputBuses.add (layout.out);
    return p.setBusesLayout (buses);
}

// The buffer a host hands over: as many channels as the wider bus.
int hostChannels (const Layout& layout) { return juce::jmax (layout.in.size(), layout.out.size()); }

// A small ConvNet capture (4 channels, dilations 1, 2, 4, 8, batch norm, tanh).
nlohmann::json randomConvNet (std::uint32_t seed, double rate)
{
    const int channels = 4;
    const std::vector<int> dilations { 1, 2, 4, 8 };
    std::size_t count = 0;
    for (std::size_t b = 0; b < dilations.size(); ++b)
        count += (std::size_t) ((b == 0 ? 1 : channels) * channels * 2) + (std::size_t) (4 * channels + 1);
    count += (std::size_t) channels + 1;
    auto weights = nam::testing::random_weights (count, seed, 0.5f);
    for (auto& w : weights) // keeps the batch norms' variances positive
        w = std::abs (w);
    const nlohmann::json config = { { "channels", channels }, { "dilations", dilations }, { "batchnorm", true }, { "activation", "Tanh" } };
    return nam::testing::make_model ("ConvNet", config, std::move (weights), rate);
}

nlohmann::json atRate (nlohmann::json model, double rate)
{
    model["sample_rate"] = rate;
    return model;
}

// Capture and impulse response files shared by every case, and the chains built of them.
struct Library
{
    TestFolder files;
    std::vector<std::vector<juce::String>> slots; // each chain's files, slot by slot
    std::vector<juce::String> chains;

    Library()
    {
        auto write = [this] (const juce::String& name, const nlohmann::json& model) {
            const auto f = files.file (name);
            nam::testing::write_model (f.getFullPathName().toStdString(), model);
            return f.getFullPathName();
        };
        const auto wavenet = files.capture ("wavenet48.nam", 48000.0).getFullPathName();
        const auto wavenet44 = files.capture ("wavenet44.nam", 44100.0, nullptr, 3).getFullPathName();
        const auto slimmable = files.slimmableCapture ("slimmable.nam").getFullPathName();
        const auto container = files.slimmableCapture ("container.nam", true).getFullPathName();
        const auto container44 = write ("container44.nam", nam::testing::slimmable_container (17, 44100.0));
        const auto a2 = write ("a2.nam", nam::testing::random_a2_wavenet (3, 19));
        const auto lstm = write ("lstm48.nam", nam::testing::random_lstm (1, 8, 5));
        const auto lstm44 = write ("lstm44.nam", atRate (nam::testing::random_lstm (2, 4, 6), 44100.0));
        const auto linear44 = write ("linear44.nam", atRate (nam::testing::random_linear (64, 9), 44100.0));
        const auto convnet = write ("convnet48.nam", randomConvNet (23, 48000.0));
        const auto convnet44 = write ("convnet44.nam", randomConvNet (29, 44100.0));
        const auto cab = files.impulseResponse ("cab44.wav", 44100.0, 0.2, 2, 0.7f).getFullPathName();
        const auto room = files.impulseResponse ("room48.wav", 48000.0, 0.05, 1, 0.9f).getFullPathName();
        const auto hiRes = files.impulseResponse ("cab96.wav", 96000.0, 0.1, 2, 0.8f).getFullPathName();

        slots = {
            { wavenet, lstm44, cab, slimmable, convnet, linear44, container, room },
            { a2, hiRes, "", wavenet44, container44, "", lstm, convnet44 },
            { "", slimmable, room, "", "", linear44, "", "" },
            {},
        };
        for (const auto& paths : slots)
        {
            juce::Array<juce::var> entries;
            for (const auto& path : paths)
            {
                if (path.isEmpty())
                {
                    entries.add (juce::var());
                    continue;
                }
                auto* entry = new juce::DynamicObject();
                entry->setProperty ("path", path);
                entries.add (juce::var (entry));
            }
            auto* root = new juce::DynamicObject();
            root->setProperty ("slots", entries);
            chains.push_back (juce::JSON::toString (juce::var (root), true));
        }
    }
};


// Sets every parameter to a random value, as a host playing back dense automation does;
// one block in ten puts them all at the ends of their ranges. The switches flip rarely
// enough that the chain mostly plays.
void automateEverything (VantoliProcessor& p, juce::Random& random)
{
    const int extreme = random.nextInt (10); // 0: all at the bottom, 1: all at the top
    for (auto* parameter : p.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        float value = extreme < 2 ? (float) extreme : random.nextFloat();
        if (id == globalBypassId)
            value = random.nextInt (12) == 0 ? 1.0f : 0.0f;
        else if (id.endsWith ("_bypass"))
            value = random.nextInt (5) == 0 ? 1.0f : 0.0f;
        ranged->setValueNotifyingHost (value);
    }
}

// What one processed block found, for the report.
struct BlockLog
{
    std::int64_t blocks = 0;
    std::int64_t samples = 0;
    std::int64_t overMaximum = 0;
    std::int64_t nonFinite = 0;
    RealtimeCounts counts;
    std::string firstProblem;
};

class Driver
{
public:
    Driver (VantoliProcessor& processor, const Layout& l, std::uint32_t seed)
        : p (processor), layout (l), random ((juce::int64) seed), buffer (hostChannels (l), 8192 * 3)
    {
    }

    void prepare (double rate, int maximum)
    {
        p.releaseResources();
        p.prepareToPlay (rate, maximum);
        sampleRate = rate;
        prepared = maximum;
    }

    // One host cycle: message-thread work, automation, then the block under the guard.
    void block (int samples, bool automate = true, bool silent = false)
    {
        if (automate)
            automateEverything (p, random);
        if (++cycle % 3 == 0)
            p.timerCallback();
        if (cycle % 8 == 0)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

        buffer.setSize (hostChannels (layout), samples, false, false, true);
        buffer.clear();
        if (! silent)
            for (int c = 0; c < layout.in.size(); ++c)
                for (int i = 0; i < samples; ++i)
                    buffer.setSample (c, i, 0.6f * (random.nextFloat() - 0.5f) + 0.3f * std::sin (0.02f * (float) (phase + i)));
        phase += samples;

        RealtimeCounts counts;
        {
            RealtimeGuard guard;
            p.processBlock (buffer, midi);
            counts = guard.counts();
        }

        ++log.blocks;
        log.samples += samples;
        if (samples > prepared)
            ++log.overMaximum;
        log.counts.allocations += counts.allocations;
        log.counts.frees += counts.frees;
        log.counts.locks += counts.locks;
        if (! counts.clean())
            note ("heap or lock use (" + std::to_string (counts.allocations) + " allocations, " + std::to_string (counts.frees)
                      + " frees, " + std::to_string (counts.locks) + " locks)",
                  samples);
        if (! allFinite())
        {
            ++log.nonFinite;
            note ("non-finite output", samples);
        }
    }

    // Host-style state round trips while audio runs: the same state back, or an older one.
    void saveAndRestore()
    {
        juce::MemoryBlock state;
        p.getStateInformation (state);
        if (saved.getSize() > 0 && random.nextBool())
            p.setStateInformation (saved.getData(), (int) saved.getSize());
        else
            p.setStateInformation (state.getData(), (int) state.getSize());
        if (random.nextInt (3) == 0)
            saved = state;
    }

    int randomSize (int upTo) { return 1 + random.nextInt (upTo); }

    bool allFinite() const
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const float* d = buffer.getReadPointer (c);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (d[i]))
                    return false;
        }
        return true;
    }

    bool allZero() const
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
        {
            const float* d = buffer.getReadPointer (c);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (d[i] != 0.0f)
                    return false;
        }
        return true;
    }

    void note (const std::string& what, int samples)
    {
        if (! log.firstProblem.empty())
            return;
        std::ostringstream s;
        s << what << " in block " << log.blocks << " of " << samples << " samples at " << sampleRate << " Hz, " << layout.name
          << ", prepared for " << prepared << ", phase " << stage;
        log.firstProblem = s.str();
    }

    VantoliProcessor& p;
    const Layout& layout;
    juce::Random random;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::MemoryBlock saved;
    BlockLog log;
    double sampleRate = 0.0;
    int prepared = 0;
    int cycle = 0;
    int phase = 0;
    std::string stage;
};

int loadedSlots (VantoliProcessor& p)
{
    int loaded = 0;
    for (int i = 0; i < numSlots; ++i)
        if (auto* s = p.engine.slot (i).state.load(); s != nullptr && s->module().kind() != ModuleKind::empty)
            ++loaded;
    return loaded;
}

// Every slot of the chain the processor holds now (one of the library's: state restores
// may have brought back an earlier one) has what it should, ready to play.
void expectChainReady (VantoliProcessor& p, const Library& lib, const std::string& where)
{
    const auto found = std::find (lib.chains.begin(), lib.chains.end(), p.getChainJson());
    ASSERT_NE (found, lib.chains.end()) << where << ": a chain that was never set: " << p.getChainJson();
    const auto& paths = lib.slots[(size_t) (found - lib.chains.begin())];
    const auto statuses = p.getSlotStatuses();
    for (int i = 0; i < numSlots; ++i)
    {
        const bool filled = i < (int) paths.size() && paths[(size_t) i].isNotEmpty();
        const auto& status = statuses[(size_t) i];
        EXPECT_EQ (status.state, filled ? SlotStatus::ready : SlotStatus::empty)
            << "slot " << i << " " << where << ": " << SlotStatus::stateText (status.state) << " " << status.message;
        EXPECT_EQ (p.engine.installedSlot (i).path, filled ? paths[(size_t) i] : juce::String()) << "slot " << i << " " << where;
    }
}

void resetToDefaults (VantoliProcessor& p)
{
    for (auto* parameter : p.getParameters())
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
}
} // namespace

// Silence in gives exact silence out with nothing loaded and every parameter at its
// default, at every rate, in every layout and block size, longer than prepared too.
TEST (HostStress, SilenceInGivesSilenceOutOnAnEmptyChain)
{
    for (const auto& layout : layouts)
        for (const double rate : sampleRates)
        {
            VantoliProcessor p;
            ASSERT_TRUE (setLayout (p, layout)) << layout.name;
            Driver d (p, layout, 1);
            for (const int maximum : { 64, 512, 8192 })
            {
                d.prepare (rate, maximum);
                d.stage = "silence, prepared for " + std::to_string (maximum);
                for (const int size : oddSizes)
                {
                    d.block (0, false, true);
                    d.block (size, false, true);
                    EXPECT_TRUE (d.allZero()) << size << " samples at " << rate << " Hz, " << layout.name << ", prepared for " << maximum;
                }
                for (int i = 0; i < 20; ++i)
                {
                    d.block (d.randomSize (2 * maximum + 3), false, true);
                    EXPECT_TRUE (d.allZero()) << d.buffer.getNumSamples() << " samples at " << rate << " Hz, " << layout.name
                                              << ", prepared for " << maximum;
                }
            }
            EXPECT_EQ (d.log.nonFinite, 0) << d.log.firstProblem;
            if (interpositionActive())
            {
                EXPECT_TRUE (d.log.counts.clean()) << d.log.firstProblem;
            }
        }
}

// One instance taken through every rate and maximum block size in turn, the way
// validators and hosts that change their audio settings do, with a full chain loaded.
TEST (HostStress, OneInstanceThroughEveryRateAndMaximum)
{
    TestFolder files;
    const auto wavenet44 = files.capture ("wavenet44.nam", 44100.0, nullptr, 5).getFullPathName();
    const auto slimmable = files.slimmableCapture ("slimmable.nam").getFullPathName();
    const auto container = files.slimmableCapture ("container.nam", true).getFullPathName();
    const auto lstm = files.file ("lstm.nam");
    nam::testing::write_model (lstm.getFullPathName().toStdString(), nam::testing::random_lstm (1, 6, 31));
    const auto cab = files.impulseResponse ("cab.wav", 44100.0, 0.1, 2, 0.7f).getFullPathName();

    const auto& layout = layouts[2];
    VantoliProcessor p;
    ASSERT_EQ (p.getParameters().size(), 82);
    ASSERT_TRUE (setLayout (p, layout));
    setChain (p, chainOf ({ wavenet44, slimmable, cab, container, lstm.getFullPathName(), "", wavenet44, cab }));
    Driver d (p, layout, 99);
    int step = 0;
    for (const double rate : sampleRates)
        for (const int maximum : { 1, 63, 512, 8192 })
        {
            if (sizeScale > 1 && maximum == 8192)
                continue;
            d.prepare (rate, maximum);
            d.stage = "sweep " + std::to_string (step++);
            d.block (d.randomSize (maximum)); // before the captures are back
            ASSERT_TRUE (waitForLoads (p, 60000)) << rate << " Hz, prepared for " << maximum;
            for (const int size : { maximum, 1, juce::jmax (1, maximum / 3), maximum + 1, 2 * maximum + 5 })
                d.block (size);
            EXPECT_EQ (loadedSlots (p), 7) << rate << " Hz, prepared for " << maximum;
            if (step % 5 == 0)
                d.saveAndRestore();
        }
    EXPECT_EQ (d.log.nonFinite, 0) << d.log.firstProblem;
    if (interpositionActive())
    {
        EXPECT_TRUE (d.log.counts.clean()) << d.log.firstProblem;
    }
}

// As a host runs it: the audio on a thread of its own, while the message thread automates
// every parameter, runs the timer, saves and restores the state and changes the chain.
TEST (HostStress, AudioThreadPlaysWhileTheMessageThreadWorks)
{
    TestFolder files;
    const auto wavenet44 = files.capture ("wavenet44.nam", 44100.0, nullptr, 7).getFullPathName();
    const auto slimmable = files.slimmableCapture ("slimmable.nam").getFullPathName();
    const auto container = files.slimmableCapture ("container.nam", true).getFullPathName();
    const auto lstm = files.file ("lstm.nam");
    nam::testing::write_model (lstm.getFullPathName().toStdString(), nam::testing::random_lstm (1, 6, 37));
    const auto cab = files.impulseResponse ("cab.wav", 44100.0, 0.1, 2, 0.7f).getFullPathName();
    const juce::String chains[] = {
        chainOf ({ wavenet44, slimmable, cab, container, lstm.getFullPathName(), "", wavenet44, cab }),
        chainOf ({ container, "", lstm.getFullPathName(), cab, "", slimmable, "", "" }),
    };

    const auto& layout = layouts[2];
    VantoliProcessor p;
    ASSERT_TRUE (setLayout (p, layout));
    setChain (p, chains[0]);
    p.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (waitForLoads (p, 60000));

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<int> nonFinite { 0 };
    std::atomic<std::int64_t> heapOrLocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 1024);
        juce::MidiBuffer midi;
        juce::Random random (3);
        while (! stop.load())
        {
            const int samples = 1 + random.nextInt (1024);
            buffer.setSize (2, samples, false, false, true);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < samples; ++i)
                    buffer.setSample (c, i, random.nextFloat() - 0.5f);
            {
                RealtimeGuard guard;
                p.processBlock (buffer, midi);
                const auto counts = guard.counts();
                heapOrLocks += counts.allocations + counts.frees + counts.locks;
            }
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < samples; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                    {
                        ++nonFinite;
                        c = 2;
                        break;
                    }
            ++blocks;
        }
    });

    juce::Random random (4);
    juce::MemoryBlock saved;
    for (int round = 0; round < 300 / sizeScale; ++round)
    {
        automateEverything (p, random);
        p.timerCallback();
        if (round % 10 == 3)
        {
            juce::MemoryBlock state;
            p.getStateInformation (state);
            if (saved.getSize() > 0 && round % 20 == 3)
                p.setStateInformation (saved.getData(), (int) saved.getSize());
            else
                p.setStateInformation (state.getData(), (int) state.getSize());
            saved = state;
        }
        if (round % 25 == 12)
            setChain (p, chains[(round / 25) % 2]);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        // The audio keeps pace: at least one block for each round.
        while (blocks.load() < round)
            std::this_thread::yield();
    }
    (void) waitForLoads (p, 60000);
    stop = true;
    audio.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (nonFinite.load(), 0);
    if (interpositionActive())
    {
        EXPECT_EQ (heapOrLocks.load(), 0);
    }
}

class HostStressBattery : public ::testing::TestWithParam<std::tuple<double, int>>
{
public:
    static void SetUpTestSuite() { files = std::make_unique<Library>(); }
    static void TearDownTestSuite() { files.reset(); }

protected:
    static std::unique_ptr<Library> files;
};

std::unique_ptr<Library> HostStressBattery::files;

// Full chains of every architecture, played at the rate and layout of the case through
// odd, changing and over-long block sizes, with every parameter automated, the state
// saved and restored, the chain changed and the processor prepared again mid-stream.
TEST_P (HostStressBattery, PlaysThroughEverythingAHostDoes)
{
    const double rate = std::get<0> (GetParam());
    const auto& layout = layouts[std::get<1> (GetParam())];
    auto& lib = *files;
    const auto seed = (std::uint32_t) (rate / 50.0) * 3u + (std::uint32_t) std::get<1> (GetParam());

    VantoliProcessor p;
    ASSERT_TRUE (setLayout (p, layout)) << layout.name;
    Driver d (p, layout, seed);
    setChain (p, lib.chains[0]);

    // Prepared for large blocks: every odd size, then sizes that change every call.
    d.prepare (rate, 8192);
    d.stage = "loading";
    for (int i = 0; i < 6; ++i) // audio runs while the captures load
        d.block (d.randomSize (700));
    ASSERT_TRUE (waitForLoads (p, 60000));
    expectChainReady (p, lib, "after the first load");
    d.block (64);
    EXPECT_EQ (loadedSlots (p), numSlots);

    d.stage = "odd sizes";
    for (const int size : oddSizes)
    {
        d.block (size);
        d.block (0); // some hosts send empty blocks
    }
    d.stage = "changing sizes";
    for (int i = 0; i < 40 / sizeScale; ++i)
    {
        d.block (d.randomSize (i % 4 == 0 ? 8192 / sizeScale : 600));
        if (i % 7 == 3)
            d.saveAndRestore();
    }

    // Prepared for small blocks: the host still sends longer ones, split into views.
    d.prepare (rate, 100 + (int) (seed % 400));
    d.stage = "reloading for a small maximum";
    ASSERT_TRUE (waitForLoads (p, 60000));
    expectChainReady (p, lib, "prepared for " + std::to_string (d.prepared));
    d.stage = "over the maximum";
    for (const int size : oddSizes)
        if (size <= 1024 || sizeScale == 1)
            d.block (size);
    for (int i = 0; i < 40 / sizeScale; ++i)
    {
        d.block (d.randomSize (i % 3 == 0 ? 3 * d.prepared : d.prepared));
        if (i % 9 == 4)
            d.saveAndRestore();
    }

    // Another chain arrives with a restored state while audio runs.
    d.stage = "chain changes";
    for (int round = 1; round < (int) lib.chains.size(); ++round)
    {
        setChain (p, lib.chains[(size_t) round]);
        for (int i = 0; i < 12 / sizeScale + 2; ++i)
        {
            d.block (d.randomSize (d.prepared * 2));
            if (i == 5)
                d.saveAndRestore();
        }
        ASSERT_TRUE (waitForLoads (p, 60000));
        expectChainReady (p, lib, "after chain change " + std::to_string (round));
    }
    setChain (p, lib.chains[1]);

    // Prepared again several times over, at the same rate, with blocks of one sample.
    d.stage = "prepared again";
    for (const int maximum : { 1, 7, 4097 })
    {
        d.prepare (rate, maximum);
        for (int i = 0; i < 8; ++i)
            d.block (d.randomSize (maximum == 1 ? 2 : juce::jmin (maximum, 1500)));
    }
    ASSERT_TRUE (waitForLoads (p, 60000));
    expectChainReady (p, lib, "prepared again");
    for (int i = 0; i < 10 / sizeScale + 2; ++i)
        d.block (d.randomSize (2000));

    EXPECT_EQ (d.log.nonFinite, 0) << d.log.firstProblem;
    if (interpositionActive())
    {
        EXPECT_EQ (d.log.counts.allocations, 0) << d.log.firstProblem;
        EXPECT_EQ (d.log.counts.frees, 0) << d.log.firstProblem;
        EXPECT_EQ (d.log.counts.locks, 0) << d.log.firstProblem;
    }
    EXPECT_GT (d.log.overMaximum, 0);

    // Back to an empty chain and the default parameters: once the fades have run out,
    // silence in gives exact silence out again.
    d.stage = "back to defaults";
    resetToDefaults (p);
    setChain (p, lib.chains.back());
    ASSERT_TRUE (waitForLoads (p, 60000));
    p.timerCallback();
    for (int i = 0; i < 8; ++i) // longer than any fade
        d.block (512, false, true);
    p.timerCallback();
    d.block (512, false, true);
    EXPECT_TRUE (d.allZero()) << "silence after the chain was emptied at " << rate << " Hz, " << layout.name;
    RecordProperty ("blocks", std::to_string (d.log.blocks));
    std::printf ("%g Hz %s: %lld blocks, %lld samples, %lld blocks over the maximum\n", rate, layout.name,
                 (long long) d.log.blocks, (long long) d.log.samples, (long long) d.log.overMaximum);
}

std::string caseName (const ::testing::TestParamInfo<std::tuple<double, int>>& param)
{
    return std::to_string ((int) std::get<0> (param.param)) + "Hz_" + layouts[std::get<1> (param.param)].name;
}

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
// Every rate and every layout, though not every pairing of them.
INSTANTIATE_TEST_SUITE_P (HostStress, HostStressBattery,
                          ::testing::Values (std::make_tuple (22050.0, 0), std::make_tuple (44100.0, 1), std::make_tuple (48000.0, 2),
                                             std::make_tuple (88200.0, 0), std::make_tuple (96000.0, 1), std::make_tuple (192000.0, 2)),
                          caseName);
#else
INSTANTIATE_TEST_SUITE_P (HostStress, HostStressBattery,
                          ::testing::Combine (::testing::ValuesIn (sampleRates), ::testing::Values (0, 1, 2)), caseName);
#endif
