// fuzz_make_seeds CORPUS_DIR: writes the seed corpus of every fuzz target from our own
// generator: one small model per architecture, saved processor states and chain
// descriptions naming the files FuzzProcessor.h writes. Run by hand when the formats
// change; its output is kept in tests/fuzz/corpus.
#include "FuzzProcessor.h"
#include "tiny_models.h"

#include <iostream>

namespace
{
// Creates the target's folder first, so the first seed written for a target needs no separate
// setup. With asUnicode and the header flag both false, and no line-feed replacement, the file
// holds exactly the text's bytes with no byte-order mark.
void writeText (const juce::File& folder, const char* name, const juce::String& text)
{
    folder.createDirectory();
    folder.getChildFile (name).replaceWithText (text, false, false, nullptr);
}

// dump() with no indent argument gives compact JSON, so each model seed is a single line of text.
void writeModel (const juce::File& folder, const char* name, const nlohmann::json& model)
{
    writeText (folder, name, juce::String (model.dump()));
}

// An impulse response as fuzz_ir_file takes it: a byte choosing the format (0 WAV,
// 1 AIFF, 2 FLAC), then the file.
void writeImpulseResponse (const juce::File& folder, const char* name, int formatIndex, double rate, int channels, int length)
{
    // The test signal is a decaying tone that alternates in sign, so the file is neither silent
    // nor constant. For example, sample 0 is 0.9 and sample 1 is exp(-0.05) × -0.5 ≈ -0.476.
    juce::AudioBuffer<float> ir (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            ir.setSample (c, i, std::exp (-0.05f * (float) i) * (i % 2 == 0 ? 0.9f : -0.5f));
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    // The order of this array gives the format byte its meaning: 0 WAV, 1 AIFF, 2 FLAC.
    // formatIndex indexes it directly, so it must be 0, 1 or 2.
    juce::AudioFormat* formats[] = { &wav, &aiff, &flac };
    // The temporary file lasts until the function returns, which is after its bytes have been read
    // back into the seed.
    const juce::TemporaryFile audio;
    {
        // The writer takes the released output stream. It writes 16-bit samples with no metadata.
        // Its scope ends before the file is read, so the writer's destructor finishes the file
        // first.
        std::unique_ptr<juce::AudioFormatWriter> writer (formats[formatIndex]->createWriterFor (
            audio.getFile().createOutputStream().release(), rate, (unsigned int) channels, 16, {}, 0));
        writer->writeFromAudioSampleBuffer (ir, 0, length);
    }
    juce::MemoryBlock file;
    audio.getFile().loadFileAsData (file);
    // The seed is the format byte followed by the whole encoded file. MemoryBlock's operator<<
    // appends its raw bytes.
    juce::MemoryOutputStream seed;
    seed.writeByte ((char) formatIndex);
    seed << file;
    folder.createDirectory();
    folder.getChildFile (name).replaceWithData (seed.getData(), seed.getDataSize());
}

// Builds {"slots":[...]}. Each name becomes an object holding the full path under filesFolder()
// and the bare name. Each nullptr becomes a JSON null, which is an empty slot. For example, {
// nullptr, "slim.nam" } gives [null, {"path":".../slim.nam","name":"slim.nam"}].
juce::String chain (std::initializer_list<const char*> names)
{
    juce::Array<juce::var> slots;
    for (const auto* n : names)
    {
        if (n == nullptr)
        {
            slots.add (juce::var());
            continue;
        }
        // Wrapping the object in a var hands it to JUCE's reference counting, so this new needs no
        // matching delete.
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("path", vantoli::fuzz::filesFolder().getChildFile (n).getFullPathName());
        entry->setProperty ("name", juce::String (n));
        slots.add (juce::var (entry));
    }
    auto* root = new juce::DynamicObject();
    root->setProperty ("slots", slots);
    // The true argument writes the text on one line.
    return juce::JSON::toString (juce::var (root), true);
}
} // namespace

int main (int argc, char** argv)
{
    // A wrong argument count prints the usage and exits with 2, before anything is written.
    if (argc != 2)
    {
        std::cerr << "usage: fuzz_make_seeds CORPUS_DIR\n";
        return 2;
    }
    // A relative argument is resolved against the working directory; an absolute one is kept as it
    // is.
    const juce::File corpus = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    const auto nam = corpus.getChildFile ("fuzz_nam_file");
    writeModel (nam, "wavenet.nam", nam::test::tiny_model());
    // A WaveNet with two differently configured layer arrays and a head scale. It gives the model
    // reader a multi-array shape that tiny_model alone does not cover.
    const nlohmann::json twoArrays = { { "layers",
                                         { nam::testing::layer_array (1, 1, 3, { 1, 2, 4 }, 3, "Tanh", 2, false),
                                           nam::testing::layer_array (3, 1, 2, { 8 }, 2, "ReLU", 1, true) } },
                                       { "head_scale", 0.5 } };
    writeModel (nam, "wavenet2.nam", nam::testing::random_wavenet (twoArrays, 2));
    writeModel (nam, "a2.nam", nam::testing::random_a2_wavenet (3, 3));
    writeModel (nam, "slimmable.nam", nam::testing::slimmable_wavenet());
    writeModel (nam, "container.nam", nam::testing::slimmable_container());
    writeModel (nam, "lstm.nam", nam::test::lstm_model (1, 1, 3, 4));
    writeModel (nam, "convnet.nam", nam::test::convnet_model (2, { 1, 2 }, true, 5));
    writeModel (nam, "linear.nam", nam::test::linear_model (16, true, "direct", 6));
    writeModel (nam, "linear_fft.nam", nam::test::linear_model (40, false, "fft", 7));

    const auto chains = corpus.getChildFile ("fuzz_chain_description");
    writeText (chains, "amp_cab.json", chain ({ "amp.nam", "cab.wav" }));
    writeText (chains, "slimmable.json", chain ({ nullptr, "slim.nam", "container.nam", "amp.nam" }));
    // Nine entries, one more than the eight paths slotPaths keeps, with repeated names and one
    // name not used in any other chain.
    writeText (chains, "missing.json", chain ({ "absent.nam", "cab.wav", "amp.nam", "amp.nam", "slim.nam", "cab.wav", "container.nam", "amp.nam", "amp.nam" }));
    // The same literal empty chain that the defaults state below uses.
    writeText (chains, "empty.json", "{\"slots\":[]}");

    const auto irs = corpus.getChildFile ("fuzz_ir_file");
    writeImpulseResponse (irs, "mono48k.wav.seed", 0, 48000.0, 1, 64);
    writeImpulseResponse (irs, "stereo44k.wav.seed", 0, 44100.0, 2, 48);
    writeImpulseResponse (irs, "mono96k.aiff.seed", 1, 96000.0, 1, 64);
    writeImpulseResponse (irs, "stereo48k.flac.seed", 2, 48000.0, 2, 64);

    // Sets up JUCE's message and GUI machinery, which the processors below need. The seeds above
    // use only file and audio-format classes.
    juce::ScopedJuceInitialiser_GUI juce;
    const auto states = corpus.getChildFile ("fuzz_plugin_state");
    states.createDirectory();
    // Sets every parameter to the same normalised value, sets the chain, then saves the exact
    // bytes of getStateInformation. The four calls cover the values 0, 0.25, 0.5 and 1.
    const auto saveState = [&] (const char* name, const juce::String& chainJson, float paramValue) {
        VantoliProcessor p;
        for (auto* param : p.getParameters())
            param->setValueNotifyingHost (paramValue);
        p.setChainJson (chainJson);
        juce::MemoryBlock block;
        p.getStateInformation (block);
        states.getChildFile (name).replaceWithData (block.getData(), block.getSize());
    };
    saveState ("amp_cab.state", chain ({ "amp.nam", "cab.wav" }), 0.5f);
    saveState ("slimmable.state", chain ({ "slim.nam", nullptr, "container.nam" }), 0.25f);
    saveState ("defaults.state", "{\"slots\":[]}", 0.0f);
    saveState ("full.state", chain ({ "amp.nam", "amp.nam", "cab.wav", "slim.nam" }), 1.0f);
    return 0;
}
