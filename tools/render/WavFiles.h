#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

// Whole-file WAV reading, and 32-bit float writing through a temporary file that is moved
// into place, so a failed write never leaves a partial file behind.
struct WavFile
{
    juce::AudioBuffer<float> audio;
    double sampleRate = 0.0;
};

bool readWav (const juce::File& file, WavFile& result, juce::String& error);
bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, juce::String& error);
