/*
 * Reads a whole WAV file into a float buffer, and writes a buffer as a 32-bit WAV through a
 * temporary file; both report failure through a false return and a message in error.
 */
#include "WavFiles.h"

bool readWav (const juce::File& file, WavFile& result, juce::String& error)
{
    juce::WavAudioFormat wav;
    auto stream = file.createInputStream();
    if (stream == nullptr)
    {
        error = "cannot open " + file.getFullPathName();
        return false;
    }
    // With the second argument true, the reader owns the released stream.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (stream.release(), true));
    if (reader == nullptr)
    {
        error = "not a readable WAV file: " + file.getFullPathName();
        return false;
    }
    // AudioBuffer sizes are int, so longer files are refused before the casts below.
    if (reader->lengthInSamples > std::numeric_limits<int>::max() || reader->numChannels < 1)
    {
        error = "unsupported WAV file: " + file.getFullPathName();
        return false;
    }
    result.sampleRate = reader->sampleRate;
    result.audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result.audio, 0, (int) reader->lengthInSamples, 0, true, true);
    return true;
}

bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, juce::String& error)
{
    juce::TemporaryFile temp (file);
    {
        auto stream = temp.getFile().createOutputStream();
        if (stream == nullptr)
        {
            error = "cannot write " + file.getFullPathName();
            return false;
        }
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), sampleRate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
        if (writer == nullptr)
        {
            error = "cannot write a WAV file at this rate and channel count";
            return false;
        }
        // The stream is released only once a writer exists to own it; if creation fails, the
        // unique_ptr still frees it.
        stream.release();
        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        {
            error = "writing " + file.getFullPathName() + " failed";
            return false;
        }
    }
    // Runs after the scope closes, so the writer has been destroyed and the temporary file is
    // complete before it replaces the target.
    if (! temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot move the output into place: " + file.getFullPathName();
        return false;
    }
    return true;
}
