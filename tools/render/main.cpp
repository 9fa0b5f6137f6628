// vantoli-render: drives the real processor offline, exactly as a host does, and writes
// what it produced.
#include <ctime>
#include <iostream>
#include <limits>

#include <juce_events/juce_events.h>

#include "PluginProcessor.h"
#include "RegularFileRead.h"
#include "RenderOptions.h"
#include "command_line.h"
#include "progress_line.h"
#include "wav_file.h"

namespace
{
// Every runtime failure goes through here and yields exit status 1.
int fail (const juce::String& message)
{
    std::cerr << "vantoli-render: " << message << std::endl;
    return 1;
}

// Reads the whole input; on failure says why in the words this tool has always used.
bool readWav (const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate, juce::String& error)
{
    try
    {
        vantoli::wav::Reader reader (file.getFullPathName().toStdString());
        const auto& info = reader.info();
        // Checked against int because AudioBuffer sizes and the block loop in run use int.
        if (info.frames > (std::uint64_t) std::numeric_limits<int>::max())
        {
            error = "unsupported WAV file: " + file.getFullPathName();
            return false;
        }
        audio.setSize ((int) info.channels, (int) info.frames);
        // The buffer was sized to the file's channels and frames first, so every channel pointer
        // has room for the whole file.
        reader.read (audio.getArrayOfWritePointers());
        sampleRate = info.sample_rate;
        return true;
    }
    catch (const vantoli::wav::Error& e)
    {
        // Only a failure to open keeps its own message; every other reader error is reported as an
        // unreadable WAV.
        error = (e.kind() == vantoli::wav::Error::Kind::cannot_open ? "cannot open " : "not a readable WAV file: ")
                + file.getFullPathName();
        return false;
    }
}

// Writes 32-bit float samples to a temporary file that is moved into place, so a failed write
// never leaves a partial file behind.
bool writeFloatWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, juce::String& error)
{
    juce::TemporaryFile temp (file);
    try
    {
        vantoli::wav::WriteOptions options;
        options.junk_bytes = 52; // room to rewrite the header as RF64 with an extensible fmt chunk, as always written here
        vantoli::wav::write (temp.getFile().getFullPathName().toStdString(), audio.getArrayOfReadPointers(),
                             (size_t) audio.getNumChannels(), (size_t) audio.getNumSamples(), sampleRate, options);
    }
    catch (const vantoli::wav::Error& e)
    {
        using Kind = vantoli::wav::Error::Kind;
        // Each error kind gets its own message; any kind other than these two is reported as a
        // failed write.
        if (e.kind() == Kind::invalid_request)
            error = "cannot write a WAV file at this rate and channel count";
        else if (e.kind() == Kind::cannot_write)
            error = "cannot write " + file.getFullPathName();
        else
            error = "writing " + file.getFullPathName() + " failed";
        return false;
    }
    // Reached only after write returned without error, so a partly written temporary file is never
    // moved over the target.
    if (! temp.overwriteTargetFileWithTemporary())
    {
        error = "cannot move the output into place: " + file.getFullPathName();
        return false;
    }
    return true;
}

// Measures the CPU time of the calling thread, so the real-time factor counts work done in
// processBlock and not time spent waiting or in other threads.
double threadSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + (double) ts.tv_nsec * 1e-9;
}

// The convolution builds a new response on its own background thread and fades it in on
// the audio thread. Runs each loaded response in directly, on silence, until it is in use
// and the fade is over, then clears its history: the render hears it from the first
// sample, and nothing of this reaches the output or automatic level.
bool primeImpulseResponses (VantoliProcessor& processor, double rate, int block, double deadlineMs)
{
    processor.engine.takeInstalls();
    juce::AudioBuffer<float> silence (2, block);
    // Works slot by slot; only slots holding an impulse-response module with a convolution are
    // primed.
    for (int i = 0; i < vantoli::numSlots; ++i)
    {
        auto* state = processor.engine.slot (i).state.load();
        if (state == nullptr || state->module().kind() != vantoli::ModuleKind::impulseResponse || state->module().convolution() == nullptr)
            continue;
        auto& convolution = *state->module().convolution();
        // Clamped to 1..2 because the silence buffer has two channels.
        const int channels = juce::jmin (2, juce::jmax (1, state->module().processChannels()));
        auto run = [&] {
            silence.clear();
            juce::dsp::AudioBlock<float> audio (silence.getArrayOfWritePointers(), (size_t) channels, (size_t) block);
            convolution.process (juce::dsp::ProcessContextReplacing<float> (audio));
        };
        // Feeds silence until the convolution reports the module's response length; the deadline
        // is the absolute one shared with chain loading, not a fresh timeout.
        while (convolution.getCurrentIRSize() != state->module().impulseResponseSamples())
        {
            if (juce::Time::getMillisecondCounterHiRes() > deadlineMs)
                return false;
            run();
            juce::Thread::sleep (2);
        }
        // E.g. at 48000 Hz with 512-sample blocks the limit is 4800 + 512, so 11 blocks (5632
        // samples) run.
        for (int done = 0; done < (int) (0.1 * rate) + block; done += block) // the 50 ms fade, with room
            run();
        convolution.reset();
    }
    return true;
}

int run (const RenderOptions& options)
{
    juce::AudioBuffer<float> input;
    double inputRate = 0.0;
    juce::String error;
    if (! readWav (options.input, input, inputRate, error))
        return fail (error);
    const int inChannels = input.getNumChannels();
    if (inChannels > 2)
        return fail ("the input has " + juce::String (inChannels) + " channels; 1 or 2 are supported");
    const int outChannels = options.outChannels.value_or (inChannels);
    // --rate changes only the rate the processor is prepared with and the output is labelled with;
    // the input samples are fed unchanged.
    const double rate = options.rate.value_or (inputRate);

    VantoliProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    // canonicalChannelSet gives mono for 1 and stereo for 2; the input was already limited to two
    // channels.
    layout.inputBuses.add (juce::AudioChannelSet::canonicalChannelSet (inChannels));
    layout.outputBuses.add (juce::AudioChannelSet::canonicalChannelSet (outChannels));
    if (! processor.setBusesLayout (layout))
        return fail ("the plug-in refuses " + juce::String (inChannels) + " in, " + juce::String (outChannels) + " out");

    // The saved state is restored before the --param values, so those override it.
    if (options.state)
    {
        juce::MemoryBlock blob;
        if (! options.state->loadFileAsData (blob))
            return fail ("cannot read " + options.state->getFullPathName());
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }

    for (const auto& [id, value] : options.parameters)
    {
        auto* parameter = processor.parameters.getParameter (id);
        if (parameter == nullptr)
            return fail ("unknown parameter id \"" + id + "\"");
        // Values given in the parameter's own units are converted to the normalised 0..1 range
        // that setValueNotifyingHost takes.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    processor.setRateAndBufferSizeDetails (rate, options.block);
    processor.prepareToPlay (rate, options.block);

    if (options.chain)
    {
        // A chain is a few kilobytes; a device, a pipe or a huge file is refused unread.
        const auto chainText = vantoli::readRegularFile (*options.chain, 16 * 1024 * 1024);
        if (! chainText.has_value())
            return fail ("cannot read " + options.chain->getFullPathName() + " (a regular file of at most 16 MB)");
        // reloadChain runs only when setChainJson accepts the text.
        if (processor.setChainJson (chainText->toString()))
            processor.reloadChain();
    }

    auto* messages = juce::MessageManager::getInstance();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + options.timeoutSeconds * 1000.0;
    // Pumps the message loop and the processor's timer by hand, since no host drives them, until
    // the chain has settled or the deadline passes.
    for (;;)
    {
        messages->runDispatchLoopUntil (10);
        processor.timerCallback();
        if (processor.isChainSettled())
            break;
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return fail ("the chain did not finish loading within " + juce::String (options.timeoutSeconds) + " s");
    }

    if (! primeImpulseResponses (processor, rate, options.block, deadline))
        return fail ("an impulse response did not finish loading within " + juce::String (options.timeoutSeconds) + " s");

    const int frames = input.getNumSamples();
    // processBlock works in place on one buffer, so it needs as many channels as the wider of
    // input and output; unused input channels stay zero.
    const int channels = juce::jmax (inChannels, outChannels);
    juce::AudioBuffer<float> output (outChannels, frames);
    juce::AudioBuffer<float> block (channels, options.block);
    juce::MidiBuffer midi;

    double processing = 0.0;
    vantoli::cli::ProgressLine progress ("vantoli-render", frames / rate);
    for (int start = 0; start < frames; start += options.block)
    {
        const int n = juce::jmin (options.block, frames - start);
        // Shrinks without reallocating for the last, shorter block; e.g. 1000 frames in 512-sample
        // blocks are processed as 512 then 488.
        block.setSize (channels, n, false, false, true);
        block.clear();
        for (int ch = 0; ch < inChannels; ++ch)
            block.copyFrom (ch, 0, input, ch, start, n);

        // Only processBlock is timed; copying, the timer and the progress line are left out of the
        // real-time factor.
        const double before = threadSeconds();
        processor.processBlock (block, midi);
        processing += threadSeconds() - before;

        for (int ch = 0; ch < outChannels; ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);
        // Called after each block, as a host's message thread would between callbacks.
        processor.timerCallback();
        progress.show ((start + n) / rate);
    }
    progress.finish();

    // Written before any report, so a write failure exits with status 1 without printing slot
    // states.
    if (! writeFloatWav (options.output, output, rate, error))
        return fail (error);

    if (const auto chainError = processor.getChainError(); chainError.isNotEmpty())
        std::cout << "chain: " << chainError << "\n";
    const auto statuses = processor.getSlotStatuses();
    for (int i = 0; i < vantoli::numSlots; ++i)
    {
        const auto& s = statuses[(size_t) i];
        std::cout << "slot " << i << ": " << vantoli::SlotStatus::stateText (s.state);
        if (s.name.isNotEmpty())
            std::cout << " " << s.name;
        if (s.message.isNotEmpty())
            std::cout << " \xe2\x80\x94 " << s.message;
        std::cout << "\n";
    }
    std::cout << "latency: " << processor.getLatencySamples() << "\n";
    const double audioSeconds = frames / rate;
    // Seconds of audio per second of CPU time; e.g. 10 s rendered with 0.5 s of processing prints
    // 20, and 0 means nothing was measured.
    std::cout << "realtime_factor: " << (processing > 0.0 ? audioSeconds / processing : 0.0) << std::endl;

    if (options.saveState)
    {
        juce::MemoryBlock blob;
        processor.getStateInformation (blob);
        if (! options.saveState->replaceWithData (blob.getData(), blob.getSize()))
            return fail ("cannot write " + options.saveState->getFullPathName());
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // --help and --version are answered before parsing and before JUCE is initialised.
    if (const auto ask = vantoli::cli::asked (argc, argv); ask != vantoli::cli::Ask::nothing)
        return vantoli::cli::answer (ask, "vantoli-render", RenderOptions::help().toRawUTF8());
    RenderOptions options;
    // A command line that is not understood exits with status 2 after the usage line.
    if (const auto problem = RenderOptions::parse (argc, argv, options))
    {
        std::cerr << "vantoli-render: " << *problem << "\n" << RenderOptions::usage() << std::endl;
        return 2;
    }
    // The GUI initialiser provides the message manager that run pumps while the chain loads.
    const juce::ScopedJuceInitialiser_GUI juce;
    return run (options);
}
