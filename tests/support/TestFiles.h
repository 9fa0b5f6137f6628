#pragma once

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "PluginProcessor.h"
#include "model_generator.h"

namespace vantoli::test
{
// A folder of test files that is removed with the fixture.
class TestFolder
{
public:
    TestFolder() : folder (juce::File::createTempFile ("vantoli-test"))
    {
        folder.createDirectory();
    }
    ~TestFolder() { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // A small random WaveNet capture at the given rate, with optional metadata.
    juce::File capture (const juce::String& name, double rate = 48000.0, const nlohmann::json& metadata = nullptr,
                        std::uint32_t seed = 1) const
    {
        const nlohmann::json config = { { "layers", { nam::testing::layer_array (1, 1, 2, { 1, 2 }, 3, "Tanh", 1, true) } },
                                        { "head_scale", 0.5 } };
        auto model = nam::testing::random_wavenet (config, seed, 0.3f, rate);
        if (! metadata.is_null())
            model["metadata"] = metadata;
        const auto f = file (name);
        nam::testing::write_model (f.getFullPathName().toStdString(), model);
        return f;
    }

    // A small capture that can change its size (a slimmable WaveNet), or a container of
    // captures of several sizes.
    juce::File slimmableCapture (const juce::String& name, bool container = false) const
    {
        const auto model = container ? nam::testing::slimmable_container() : nam::testing::slimmable_wavenet();
        const auto f = file (name);
        nam::testing::write_model (f.getFullPathName().toStdString(), model);
        return f;
    }

    // An impulse response: a unit impulse followed by silence, lengthSeconds long.
    juce::File impulseResponse (const juce::String& name, double rate, double lengthSeconds, int channels = 1, float gain = 1.0f) const
    {
        const auto f = file (name);
        juce::AudioBuffer<float> ir (channels, juce::jmax (1, (int) (rate * lengthSeconds)));
        ir.clear();
        for (int c = 0; c < channels; ++c)
            ir.setSample (c, 0, gain);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (f.createOutputStream().release(), rate, (unsigned int) channels, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (ir, 0, ir.getNumSamples());
        return f;
    }

    juce::File text (const juce::String& name, const juce::String& contents) const
    {
        const auto f = file (name);
        f.replaceWithText (contents);
        return f;
    }

private:
    juce::File folder;
};

inline juce::String chainOf (std::initializer_list<juce::String> paths)
{
    juce::Array<juce::var> slots;
    for (const auto& p : paths)
    {
        if (p.isEmpty())
        {
            slots.add (juce::var());
            continue;
        }
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("path", p);
        entry->setProperty ("name", "kept as it is");
        slots.add (juce::var (entry));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("slots", slots);
    return juce::JSON::toString (juce::var (root), true);
}

// Runs the message loop until the chain has settled (no slot loading, no load result on
// its way), or the time is up. False when the time ran out.
[[nodiscard]] inline bool waitForLoads (VantoliProcessor& p, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    for (;;)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        if (p.isChainSettled())
            return true;
        if (juce::Time::getMillisecondCounter() > end)
            return false;
    }
}

// One processed block, so that queued states are installed.
inline void processOneBlock (VantoliProcessor& p, int samples = 64, float value = 0.0f)
{
    juce::AudioBuffer<float> buffer (2, samples);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
}

// Sets a parameter to a value in its own units (dB, Hz, a choice's index), as a host would.
inline void setParameter (VantoliProcessor& p, const juce::String& id, float realValue)
{
    auto* param = p.parameters.getParameter (id);
    if (param == nullptr)
    {
        ADD_FAILURE() << "no parameter " << id;
        return;
    }
    param->setValueNotifyingHost (param->convertTo0to1 (realValue));
}

inline void setChain (VantoliProcessor& p, const juce::String& json)
{
    if (p.setChainJson (json))
        p.reloadChain();
}
} // namespace vantoli::test
