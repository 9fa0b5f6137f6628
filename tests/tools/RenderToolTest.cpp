// vantoli-render run as a real process on real files.
#include <gtest/gtest.h>

#include "TestFiles.h"

using namespace vantoli::test;

namespace
{
// Exit code and combined output of one tool run. exitCode stays -1 when the process could not be
// started, so a test asserting 0 fails instead of passing on a tool that never ran.
struct Result
{
    int exitCode = -1;
    juce::String output;
};

// Runs the VANTOLI_RENDER binary with args and returns its exit code and everything it printed.
// Stdout and stderr come back as one string, so tests can search error messages and reports alike.
Result render (const juce::StringArray& args)
{
    juce::ChildProcess child;
    juce::StringArray command { VANTOLI_RENDER };
    command.addArray (args);
    Result r;
    // If the process cannot start, r is returned with exit code -1 and empty output.
    if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    // Output is read to the end before waiting, so the child is drained instead of being left
    // blocked on a full pipe. The wait then allows up to 60000 ms for the exit.
    r.output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);
    r.exitCode = (int) child.getExitCode();
    return r;
}

// Writes audio as a 32-bit WAV at rate into f and returns f, so one call both creates an input
// file and names it. The writer owns the output stream and finishes the file when w is destroyed
// on return.
juce::File writeWav (const juce::File& f, const juce::AudioBuffer<float>& audio, double rate)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> w (wav.createWriterFor (f.createOutputStream().release(), rate,
                                                                     (unsigned int) audio.getNumChannels(), 32, {}, 0));
    w->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return f;
}

// Reads f into a buffer sized from the file's own channel and sample counts, and optionally
// reports its sample rate. A file JUCE cannot read gives an empty buffer with no channels, which
// makes the channel-count assertions fail.
juce::AudioBuffer<float> readWav (const juce::File& f, double* rate = nullptr)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> r (wav.createReaderFor (f.createInputStream().release(), true));
    if (r == nullptr)
        return {};
    if (rate != nullptr)
        *rate = r->sampleRate;
    juce::AudioBuffer<float> audio ((int) r->numChannels, (int) r->lengthInSamples);
    r->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// Builds the same deterministic sine on every channel at 0.05 radians per sample, a period of
// about 126 samples. A test can rebuild the exact input later by calling it again.
juce::AudioBuffer<float> sine (int channels, int samples, float amplitude = 0.5f)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            b.setSample (c, i, amplitude * std::sin (0.05f * (float) i));
    return b;
}
} // namespace

// With no chain, the tool reports eight empty slots, zero latency and a realtime_factor line, and
// passes the audio through bit for bit. 10000 samples in 300-sample blocks make 33 full blocks and
// a 100-sample tail. Samples 299 and 300 straddle the first block boundary, and 9999 lies in the
// short last block.
TEST (RenderTool, PassesAudioAndPrintsEverySlotThenLatencyThenTheRealTimeFactor)
{
    TestFolder files;
    const auto in = writeWav (files.file ("in.wav"), sine (1, 10000), 48000.0);
    const auto out = files.file ("out.wav");
    const auto r = render ({ in.getFullPathName(), out.getFullPathName(), "--block", "300" });
    ASSERT_EQ (r.exitCode, 0) << r.output;

    juce::StringArray lines;
    // Trimming first drops the final newline, which would otherwise add an empty line and break
    // the count of ten.
    lines.addLines (r.output.trim());
    ASSERT_EQ (lines.size(), 10) << r.output;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (lines[i], "slot " + juce::String (i) + ": empty");
    EXPECT_EQ (lines[8], "latency: 0");
    EXPECT_TRUE (lines[9].startsWith ("realtime_factor: "));

    double rate = 0;
    const auto audio = readWav (out, &rate);
    EXPECT_EQ (rate, 48000.0);
    ASSERT_EQ (audio.getNumChannels(), 1);
    ASSERT_EQ (audio.getNumSamples(), 10000);
    const auto input = sine (1, 10000);
    for (int i : { 0, 299, 300, 9999 })
        EXPECT_EQ (audio.getSample (0, i), input.getSample (0, i));
}

// A 4800-sample block holds the whole file, so sample 4799 is the last of the first block. As a
// linear gain, -6 dB is 10^(-6/20) ≈ 0.5012. Dividing by the input sample leaves just the gain,
// checked here on the second channel.
TEST (RenderTool, ParametersAreSetByIdWithRealValues)
{
    TestFolder files;
    const auto in = writeWav (files.file ("in.wav"), sine (2, 4800), 48000.0);
    const auto out = files.file ("out.wav");
    const auto r = render ({ in.getFullPathName(), out.getFullPathName(), "--param", "output=-6", "--block", "4800" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    const auto audio = readWav (out);
    // The first block ramps from unity; compare the ramp's end.
    EXPECT_NEAR (audio.getSample (1, 4799) / sine (2, 4800).getSample (1, 4799), 0.5012f, 2e-3f);
}

// Slot 0 takes its name from the file stem, cab. The click must come out as 0.5 at sample 0 with
// samples 1 to 1999 silent, so the response adds no delay.
TEST (RenderTool, ImpulseResponseIsAudibleFromTheFirstSample)
{
    TestFolder files;
    const auto ir = files.impulseResponse ("cab.wav", 48000.0, 0.01, 1, 0.5f);
    const auto chain = files.text ("chain.json", chainOf ({ ir.getFullPathName() }));
    // A single unit click at sample 0 in 2000 samples of silence, so the output is the response
    // itself.
    juce::AudioBuffer<float> click (1, 2000);
    click.clear();
    click.setSample (0, 0, 1.0f);
    const auto in = writeWav (files.file ("click.wav"), click, 48000.0);
    const auto out = files.file ("out.wav");
    const auto r = render ({ in.getFullPathName(), out.getFullPathName(), "--chain", chain.getFullPathName(), "--block", "128" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("slot 0: ready cab")) << r.output;
    const auto audio = readWav (out);
    EXPECT_NEAR (audio.getSample (0, 0), 0.5f, 1e-3f);
    EXPECT_NEAR (audio.getMagnitude (0, 1, 1999), 0.0f, 1e-3f);
}

// The chain lists a capture, an empty slot and a file that does not exist. The render still
// succeeds and reports slot 2 as failed. The saved state is then checked twice: once by restoring
// it into a processor in this process, and once by rendering again from it alone.
TEST (RenderTool, CaptureLoadsAndStateRoundTrips)
{
    TestFolder files;
    const auto capture = files.capture ("amp.nam");
    const auto chain = files.text ("chain.json", chainOf ({ capture.getFullPathName(), "", files.file ("gone.nam").getFullPathName() }));
    const auto in = writeWav (files.file ("in.wav"), sine (1, 4000), 44100.0);
    const auto saved = files.file ("state.bin");
    const auto r = render ({ in.getFullPathName(), files.file ("a.wav").getFullPathName(), "--chain", chain.getFullPathName(), "--param",
                             "slot0_input=3", "--save-state", saved.getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("slot 0: ready amp")) << r.output;
    EXPECT_TRUE (r.output.contains ("slot 2: failed gone \xe2\x80\x94 File not found: ")) << r.output;
    EXPECT_TRUE (r.output.contains ("latency: 27")) << r.output; // 48 kHz capture in a 44.1 kHz render
    ASSERT_TRUE (saved.existsAsFile());

    VantoliProcessor restored;
    juce::MemoryBlock blob;
    saved.loadFileAsData (blob);
    // Restoring must bring back both the parameter set on the command line and the chain text
    // exactly as the file holds it.
    restored.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (restored.parameters.getRawParameterValue ("slot0_input")->load(), 3.0f);
    EXPECT_EQ (restored.getChainJson(), chain.loadFileAsString());

    // There is no --chain or --param here, so the capture and the input gain must come from the
    // saved state only.
    const auto again = render ({ in.getFullPathName(), files.file ("b.wav").getFullPathName(), "--state", saved.getFullPathName() });
    ASSERT_EQ (again.exitCode, 0) << again.output;
    EXPECT_TRUE (again.output.contains ("slot 0: ready amp")) << again.output;
    // Only the peak magnitudes of the two renders are compared, not each sample.
    EXPECT_EQ (readWav (files.file ("a.wav")).getMagnitude (0, 0, 4000), readWav (files.file ("b.wav")).getMagnitude (0, 0, 4000));
}

// Each bad command must exit non-zero, say why, and leave out.wav uncreated. Every case shares
// that one output path, so a case that wrote the file would also show up as failures in the cases
// after it.
TEST (RenderTool, ErrorsExitNonZeroAndWriteNothing)
{
    TestFolder files;
    const auto mono = writeWav (files.file ("mono.wav"), sine (1, 100), 48000.0).getFullPathName();
    const auto stereo = writeWav (files.file ("stereo.wav"), sine (2, 100), 48000.0).getFullPathName();
    const auto three = writeWav (files.file ("three.wav"), sine (3, 100), 48000.0).getFullPathName();
    const auto out = files.file ("out.wav");
    struct Case
    {
        juce::StringArray args;
        const char* expected;
    };
    // files.file ("") is the test folder itself, a directory, and /dev/zero is a device, so both
    // chain cases fail on the kind of file rather than its contents. The text file named .wav must
    // be refused by its content, not its name.
    const Case cases[] = {
        { { mono }, "expected IN.wav and OUT.wav" },
        { { mono, out.getFullPathName(), "--param", "nope=1" }, "unknown parameter id \"nope\"" },
        { { mono, out.getFullPathName(), "--param", "output" }, "--param needs ID=VALUE" },
        { { stereo, out.getFullPathName(), "--out-channels", "1" }, "refuses" },
        { { three, out.getFullPathName() }, "3 channels" },
        { { files.file ("missing.wav").getFullPathName(), out.getFullPathName() }, "cannot open" },
        { { files.text ("text.wav", "hello").getFullPathName(), out.getFullPathName() }, "not a readable WAV file" },
        { { mono, out.getFullPathName(), "--block", "0" }, "--block" },
        { { mono, out.getFullPathName(), "--out-channels", "3" }, "--out-channels" },
        { { mono, out.getFullPathName(), "--frobnicate", "1" }, "unknown option" },
        { { mono, out.getFullPathName(), "--chain", "/dev/zero" }, "cannot read /dev/zero (a regular file" },
        { { mono, out.getFullPathName(), "--chain", files.file ("").getFullPathName() }, "cannot read" },
    };
    for (const auto& c : cases)
    {
        const auto r = render (c.args);
        EXPECT_NE (r.exitCode, 0) << c.args.joinIntoString (" ");
        EXPECT_TRUE (r.output.contains (c.expected)) << c.args.joinIntoString (" ") << " said: " << r.output;
        EXPECT_FALSE (out.exists()) << c.args.joinIntoString (" ");
    }
}

// The gain has 30 digits before the point, so the chain is refused with the reason and a character
// position. The render still exits 0 and leaves slot 0 empty.
TEST (RenderTool, SaysWhyAChainFileWasNotRead)
{
    TestFolder files;
    const auto capture = files.capture ("amp.nam");
    const auto chain = files.text ("chain.json", "{\"slots\":[{\"path\":\"" + capture.getFullPathName() + "\",\"gain\":"
                                                     + juce::String::repeatedString ("9", 30) + "}]}");
    const auto in = writeWav (files.file ("in.wav"), sine (1, 4000), 48000.0);
    const auto r = render ({ in.getFullPathName(), files.file ("out.wav").getFullPathName(), "--chain", chain.getFullPathName() });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    EXPECT_TRUE (r.output.contains ("chain: The chain description was not read: it has a number with more than 18 digits"
                                    " before its decimal point (at character "))
        << r.output;
    EXPECT_TRUE (r.output.contains ("slot 0: empty")) << r.output;
}
