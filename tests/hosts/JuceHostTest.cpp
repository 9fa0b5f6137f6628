// Loads the built plug-in with JUCE's own plug-in hosting, as a DAW would, and checks
// what a host sees and hears.
#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// Returns null when the bundle holds no plug-in type. Otherwise the first description is created
// at 48 kHz with blocks of 256. A non-empty error fails the test, but the instance is still
// returned.
std::unique_ptr<juce::AudioPluginInstance> load (juce::AudioPluginFormat& format, const juce::String& identifier)
{
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, identifier);
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 256, error);
    EXPECT_TRUE (error.isEmpty()) << error;
    return instance;
}

// 100 characters is the longest name asked for, long enough that these names are not cut short.
// The first parameter whose name matches is returned, and null if none does.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (100) == name)
            return p;
    return nullptr;
}

// A 440 Hz sine at half scale, stereo, processed in blocks of 256; returns the peak of
// the last second.
float processSine (juce::AudioPluginInstance& plugin, juce::AudioBuffer<float>* firstBlockOut = nullptr)
{
    // The bus layout is set before prepareToPlay so the plug-in is prepared for two inputs and two
    // outputs.
    plugin.setPlayConfigDetails (2, 2, 48000.0, 256);
    plugin.prepareToPlay (48000.0, 256);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    // 375 × 256 = 96000 samples, or 2 s at 48 kHz. Block 187 starts at sample 47872, about 0.997
    // s, so the peak covers roughly the last second, after any start-up transient.
    for (int block = 0; block < 375; ++block) // 2 s
    {
        juce::AudioBuffer<float> buffer (2, 256);
        for (int i = 0; i < 256; ++i)
        {
            // The time comes from block * 256 + i, so the sine's phase carries on unbroken across
            // blocks.
            const float x = 0.5f * std::sin (juce::MathConstants<float>::twoPi * 440.0f * (float) (block * 256 + i) / 48000.0f);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        // processBlock works in place, so the input is copied first for the difference below.
        const auto input = buffer;
        plugin.processBlock (buffer, midi);
        if (block == 0 && firstBlockOut != nullptr)
        {
            *firstBlockOut = buffer;
            // Adding the input times -1 leaves output minus input in firstBlockOut.
            for (int ch = 0; ch < 2; ++ch)
                firstBlockOut->addFrom (ch, 0, input, ch, 0, 256, -1.0f); // difference from the input
        }
        if (block >= 187)
            peak = juce::jmax (peak, buffer.getMagnitude (0, 256), buffer.getMagnitude (1, 256));
    }
    plugin.releaseResources();
    return peak;
}
} // namespace

TEST (JuceHost, Vst3IsListedWithItsParametersAndPassesAudioUnchanged)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, VANTOLI_VST3_BUNDLE);
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "Vantoli");
    EXPECT_EQ (found[0]->manufacturerName, "Vantoli");
    EXPECT_FALSE (found[0]->isInstrument);

    auto plugin = load (format, VANTOLI_VST3_BUNDLE);
    ASSERT_NE (plugin, nullptr);
    ASSERT_NE (findParameter (*plugin, "Output"), nullptr);
    ASSERT_NE (findParameter (*plugin, "Slot 8 Auto Level"), nullptr);
    // At least 82 parameters must be exposed, so a build that drops some fails even though
    // "Output" and "Slot 8 Auto Level" are present.
    EXPECT_GE (plugin->getParameters().size(), 82);

    juce::AudioBuffer<float> difference;
    const float peak = processSine (*plugin, &difference);
    EXPECT_NEAR (peak, 0.5f, 1e-4f);
    EXPECT_EQ (difference.getMagnitude (0, 256), 0.0f); // bit-exact through an empty chain
    EXPECT_EQ (difference.getMagnitude (1, 256), 0.0f);
}

TEST (JuceHost, Vst3OutputAtMinusSixDecibelsHalvesTheLevel)
{
    juce::VST3PluginFormat format;
    auto plugin = load (format, VANTOLI_VST3_BUNDLE);
    ASSERT_NE (plugin, nullptr);
    auto* output = findParameter (*plugin, "Output");
    ASSERT_NE (output, nullptr);
    // On a linear -24..24 dB range, 0.375 maps to -24 + 0.375 × 48 = -6 dB, a gain of 10^(-6/20) ≈
    // 0.501187.
    output->setValue (0.375f); // -6 dB on the -24..24 range
    const float peak = processSine (*plugin);
    EXPECT_NEAR (peak, 0.5f * 0.501187f, 1e-3f);
}

TEST (JuceHost, Vst3StateRoundTripsThroughTheHost)
{
    juce::VST3PluginFormat format;
    auto plugin = load (format, VANTOLI_VST3_BUNDLE);
    ASSERT_NE (plugin, nullptr);
    // The setting must survive getStateInformation on one instance and setStateInformation on a
    // second one, to within 1e-3 of the normalised value.
    findParameter (*plugin, "Slot 3 Input")->setValue (0.75f);
    juce::MemoryBlock state;
    plugin->getStateInformation (state);

    auto other = load (format, VANTOLI_VST3_BUNDLE);
    ASSERT_NE (other, nullptr);
    other->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_NEAR (findParameter (*other, "Slot 3 Input")->getValue(), 0.75f, 1e-3f);
}
