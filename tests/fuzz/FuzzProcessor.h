// What the processor-level fuzz targets share: JUCE's message manager, one processor
// prepared for 48 kHz blocks of 64, and a few small files at fixed paths that corpus
// inputs may name: /tmp/vantoli-fuzz/{amp.nam,slim.nam,container.nam,cab.wav}.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "PluginProcessor.h"
#include "model_generator.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace vantoli::fuzz
{
inline const juce::File& filesFolder()
{
    static const juce::File folder ("/tmp/vantoli-fuzz");
    return folder;
}

inline void writeFiles()
{
    filesFolder().createDirectory();
    const auto path = [] (const char* name) { return filesFolder().getChildFile (name).getFullPathName().toStdString(); };
    const nlohmann::json config = { { "layers", { nam::testing::layer_array (1, 1, 2, { 1, 2 }, 3, "Tanh", 1, true) } },
                                    { "head_scale", 0.5 } };
    nam::testing::write_model (path ("amp.nam"), nam::testing::random_wavenet (config, 1, 0.3f, 48000.0));
    nam::testing::write_model (path ("slim.nam"), nam::testing::slimmable_wavenet());
    nam::testing::write_model (path ("container.nam"), nam::testing::slimmable_container());

    const auto cab = filesFolder().getChildFile ("cab.wav");
    cab.deleteFile();
    juce::AudioBuffer<float> ir (1, 256);
    ir.clear();
    ir.setSample (0, 0, 1.0f);
    ir.setSample (0, 10, -0.25f);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (cab.createOutputStream().release(), 48000.0, 1, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (ir, 0, ir.getNumSamples());
}

// Created on the first call and kept for the whole run (the fuzzer never returns).
inline VantoliProcessor& processor()
{
    static auto* initialiser = new juce::ScopedJuceInitialiser_GUI();
    static auto* p = [] {
        writeFiles();
        auto* created = new VantoliProcessor();
        created->prepareToPlay (48000.0, 64);
        return created;
    }();
    (void) initialiser;
    return *p;
}

// Runs the message loop until the chain has settled, as a host's message thread would,
// then processes two blocks so that installed states run. A chain that has not
// settled after 20 s is a hang.
inline void settleAndProcess (VantoliProcessor& p)
{
    const auto end = juce::Time::getMillisecondCounter() + 20000u;
    while (! p.isChainSettled())
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        if (juce::Time::getMillisecondCounter() > end)
        {
            std::fprintf (stderr, "the chain did not settle within 20 s\n");
            std::abort();
        }
    }
    juce::AudioBuffer<float> buffer (2, 64);
    for (int block = 0; block < 2; ++block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (c, i, 0.25f * (float) ((i % 9) - 4) / 4.0f);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
    }
}
} // namespace vantoli::fuzz
