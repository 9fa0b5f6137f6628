#include "SlotBuilder.h"

#include <algorithm>
#include <cmath>

#include <juce_audio_formats/juce_audio_formats.h>

#include "Approx.h"
#include "CaptureFile.h"
#include "CheckedFile.h"
#include "FileKinds.h"
#include "ThreadCancellation.h"
#include "SlotValues.h"

namespace vantoli
{
namespace
{
// The first of JUCE's basic formats that takes the file's extension and reads its header,
// through the checked descriptor; null when none does.
std::unique_ptr<juce::AudioFormatReader> createReader (const juce::File& file, const std::shared_ptr<const CheckedFile>& opened)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (! format->canHandleFile (file))
            continue;
        if (std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (CheckedFile::createInputStream (opened).release(), true));
            reader != nullptr)
            return reader;
    }
    return nullptr;
}

// JUCE's WAV and AIFF readers allocate some chunks (INST, smpl, cue and others) at the size
// their header claims before reading them, so a few bytes can ask for gigabytes. Every
// chunk must fit in the file; only the sample data may run past the end of a cut-off
// file, and nothing after such a chunk is read. Empty for a file that passes, or for any
// other kind of file.
juce::String oversizedChunk (juce::InputStream& in)
{
    char header[12] = {};
    if (in.read (header, 12) != 12)
        return {};
    const juce::String form (header, 4), kind (header + 8, 4);
    const bool riff = (form == "RIFF" || form == "RF64") && kind == "WAVE";
    const bool iff = form == "FORM" && (kind == "AIFF" || kind == "AIFC");
    if (! riff && ! iff)
        return {};

    const auto size = in.getTotalLength();
    for (juce::int64 position = 12; position + 8 <= size;)
    {
        char chunk[8];
        in.setPosition (position);
        if (in.read (chunk, 8) != 8)
            break;
        const auto* b = reinterpret_cast<const juce::uint8*> (chunk + 4);
        const juce::int64 length = riff ? (juce::int64) juce::ByteOrder::littleEndianInt (b) : (juce::int64) juce::ByteOrder::bigEndianInt (b);
        const juce::String id (chunk, 4);
        const auto end = position + 8 + length;
        if (end > size)
        {
            if (id == (riff ? "data" : "SSND"))
                break;
            const bool named = std::all_of (chunk, chunk + 4, [] (char c) { return c >= ' ' && c <= '~'; });
            return (named ? "its " + id.trim() + " chunk" : juce::String ("a chunk")) + " claims " + juce::String (length)
                 + " bytes, more than the file holds.";
        }
        position = end + (end & 1);
    }
    return {};
}

juce::String rateText (double rate)
{
    return std::isfinite (rate) && std::abs (rate) < 1.0e12 && rate == std::round (rate) ? juce::String ((juce::int64) rate)
                                                                                         : juce::String (rate);
}

// A header's claims are checked before JUCE's convolution reads the samples: it sizes its
// buffers from the length and from the ratio of the rates.
juce::String impulseResponseProblem (const juce::File& file, const ImpulseResponseFacts& facts)
{
    if (facts.channels < 1)
        return file.getFileName() + ": not a readable audio file.";
    if (facts.channels > maxImpulseResponseChannels)
        return file.getFileName() + ": " + juce::String (facts.channels) + " channels are more than the "
             + juce::String (maxImpulseResponseChannels) + " an impulse response may have.";
    // JUCE's WAV and AIFF readers count a frame's bytes as channels times bits over eight,
    // and take as many frames at a time as fit in a few kilobytes: with samples under 8 bits
    // a mono frame is 0 bytes (a division by zero), and with a negative size, or a frame
    // larger than that, they loop for ever.
    if (facts.bitsPerSample < minImpulseResponseBits || facts.bitsPerSample > maxImpulseResponseBits)
        return file.getFileName() + ": samples of " + juce::String (facts.bitsPerSample) + " bits are outside the "
             + juce::String (minImpulseResponseBits) + " to " + juce::String (maxImpulseResponseBits)
             + " an impulse response may have.";
    if (facts.length < 1)
        return file.getFileName() + ": the file holds no samples.";
    if (! (facts.sampleRate >= minImpulseResponseRate && facts.sampleRate <= maxImpulseResponseRate))
        return file.getFileName() + ": its sample rate of " + rateText (facts.sampleRate) + " Hz is outside the "
             + juce::String ((int) minImpulseResponseRate) + " to " + juce::String ((int) maxImpulseResponseRate)
             + " Hz an impulse response may have.";
    return {};
}

bool buildImpulseResponse (LoadedModule& module, const juce::File& file, const ProcessSpec& s, juce::String& error)
{
    const auto opened = openImpulseResponse (file, error);
    if (! opened.has_value())
        return false;
    const auto& facts = opened->facts;

    const auto fileSamples = facts.samplesToRead;
    const auto hostSamples = (double) fileSamples * s.sampleRate / facts.sampleRate;

    auto convolution = hostSamples >= 4096.0 ? std::make_unique<juce::dsp::Convolution> (juce::dsp::Convolution::NonUniform { 256 })
                                             : std::make_unique<juce::dsp::Convolution>();
    convolution->prepare ({ s.sampleRate, (juce::uint32) juce::jmax (1, s.maxBlockSize),
                            (juce::uint32) juce::jmin (module.processChannels(), 2) });

    const int samplesAtHostRate = approximatelyEqual (facts.sampleRate, s.sampleRate) ? (int) fileSamples
                                                                                      : juce::roundToInt (juce::jmax (1.0, hostSamples));
    const bool stereo = facts.channels >= 2 && module.processChannels() >= 2;
    // Read here, from the descriptor that was checked, rather than by name on the
    // convolution's own thread; it still builds and swaps in its engine there.
    convolution->loadImpulseResponse (opened->readSamples(), facts.sampleRate,
                                      stereo ? juce::dsp::Convolution::Stereo::yes : juce::dsp::Convolution::Stereo::no,
                                      juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    module.setImpulseResponse (std::move (convolution), samplesAtHostRate, facts.truncated);
    return true;
}

// Prepares one capture instance for its rate and block; returns its resampler when it needs one.
std::unique_ptr<LoadedModule::Resampler> prepareCapture (NamModel& capture, bool resampling, double rate, int modelBlock,
                                                         const ProcessSpec& s, double quality)
{
    capture.setQuality (clampQuality (quality));
    capture.dsp->Reset (rate, modelBlock);
    if (! resampling)
        return nullptr;
    auto resampler = std::make_unique<LoadedModule::Resampler> (rate);
    resampler->Reset (s.sampleRate, s.maxBlockSize);
    return resampler;
}

bool buildCapture (LoadedModule& module, const juce::File& file, const ProcessSpec& s, double quality, const CaptureReader& readCapture,
                   juce::String& error, juce::String& note)
{
    auto first = readCapture (file, error);
    if (first == nullptr)
        return false;
    if (first->info.inputChannels != 1 || first->info.outputChannels != 1)
    {
        error = file.getFileName() + ": only captures with one input and one output channel can be used.";
        return false;
    }

    const double rate = first->info.expectedSampleRate > 0.0 ? first->info.expectedSampleRate : s.sampleRate;
    const bool resampling = ! approximatelyEqual (rate, s.sampleRate);
    const int modelBlock = resampling ? (int) std::ceil (rate * s.maxBlockSize / s.sampleRate) + 8 : s.maxBlockSize;

    // Two channels at the capture's own rate play through one model, their frames
    // interleaved: one copy of its weights, and each pass serves both.
    if (module.processChannels() >= 2 && ! resampling && first->dsp->InterleaveSignals (2))
    {
        prepareCapture (*first, false, rate, 2 * modelBlock, s, quality);
        module.setInterleavedCapture (std::move (first), modelBlock);
        return true;
    }

    std::array<std::unique_ptr<NamModel>, 2> captures { std::move (first), nullptr };
    std::array<std::unique_ptr<LoadedModule::Resampler>, 2> resamplers;
    resamplers[0] = prepareCapture (*captures[0], resampling, rate, modelBlock, s, quality);

    // Two channels play through a capture each.
    if (module.processChannels() >= 2)
    {
        juce::String secondError;
        captures[1] = readCapture (file, secondError);
        if (captures[1] == nullptr)
            note = "Both channels play through one capture; a second could not be loaded: "
                 + (secondError.isNotEmpty() ? secondError : juce::String ("unknown error"));
        else
            resamplers[1] = prepareCapture (*captures[1], resampling, rate, modelBlock, s, quality);
    }

    module.setCaptures (std::move (captures), std::move (resamplers), resampling);
    return true;
}
} // namespace

std::optional<OpenedImpulseResponse> openImpulseResponse (const juce::File& file, juce::String& error)
{
    auto refusal = CheckedFile::Refusal::none;
    const auto checked = CheckedFile::open (file, maxImpulseResponseFileBytes, refusal);
    if (checked == nullptr)
    {
        error = refusal == CheckedFile::Refusal::missing
                  ? "File not found: " + file.getFullPathName()
                  : file.getFileName() + ": " + refusalText (refusal, maxImpulseResponseFileBytes, "an impulse response");
        return std::nullopt;
    }
    if (const auto problem = oversizedChunk (*CheckedFile::createInputStream (checked)); problem.isNotEmpty())
    {
        error = file.getFileName() + ": " + problem;
        return std::nullopt;
    }

    OpenedImpulseResponse opened;
    opened.reader = createReader (file, checked);
    if (opened.reader == nullptr)
    {
        error = file.getFileName() + ": not a readable audio file.";
        return std::nullopt;
    }
    auto& facts = opened.facts;
    facts.length = opened.reader->lengthInSamples;
    facts.channels = (int) opened.reader->numChannels;
    facts.sampleRate = opened.reader->sampleRate;
    facts.bitsPerSample = (int) opened.reader->bitsPerSample;
    if (error = impulseResponseProblem (file, facts); error.isNotEmpty())
        return std::nullopt;
    // At most maxImpulseResponseSeconds of the file is read.
    const auto maxFileSamples = (juce::int64) std::ceil (maxImpulseResponseSeconds * facts.sampleRate);
    facts.truncated = facts.length > maxFileSamples;
    facts.samplesToRead = juce::jmin (facts.length, maxFileSamples);
    return opened;
}

juce::AudioBuffer<float> OpenedImpulseResponse::readSamples() const
{
    juce::AudioBuffer<float> samples (juce::jlimit (1, 2, facts.channels), (int) facts.samplesToRead);
    samples.clear();
    (void) reader->read (samples.getArrayOfWritePointers(), samples.getNumChannels(), 0, samples.getNumSamples());
    return samples;
}

std::optional<ImpulseResponseFacts> readImpulseResponseFacts (const juce::File& file, juce::String& error)
{
    auto opened = openImpulseResponse (file, error);
    if (! opened.has_value())
        return std::nullopt;
    return opened->facts;
}

bool isImpulseResponseFile (const juce::File& file)
{
    const auto extension = file.getFileExtension().toLowerCase();
    return isImpulseResponseExtension (extension);
}

VANTOLI_CATCHES_THREAD_CANCELLATION
BuiltSlot buildSlot (const juce::String& path, const ProcessSpec& s, double quality, juce::String& error, const CaptureReader& readCapture)
{
    error.clear();
    const juce::File file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    if (path.isEmpty() || ! file.existsAsFile())
    {
        error = "File not found: " + (file == juce::File() ? path : file.getFullPathName());
        return {};
    }

    const int processChannels = s.processChannels <= 0 ? 1 : juce::jmin (juce::jmax (1, s.outputChannels), s.processChannels);
    auto module = std::make_unique<LoadedModule> (ModuleKind::empty, path, file.getFileNameWithoutExtension(), processChannels);

    juce::String note;
    try
    {
        const bool built = isImpulseResponseFile (file) ? buildImpulseResponse (*module, file, s, error)
                                                        : buildCapture (*module, file, s, quality, readCapture, error, note);
        if (! built)
            return {};
    }
    VANTOLI_LET_THREAD_CANCELLATION_THROUGH
    catch (...)
    {
        // Size changes, resets, resampler pre-fills and the convolution can all throw.
        error = loadErrorText (file, std::current_exception());
        return {};
    }
    BuiltSlot result;
    result.status = readyStatus (*module);
    result.status.message = note;
    result.module = std::move (module);
    return result;
}

std::unique_ptr<LoadedModule> buildModule (const juce::String& path, const ProcessSpec& s, juce::String& error)
{
    return buildSlot (path, s, 1.0, error).module;
}

SlotStatus readyStatus (const LoadedModule& module)
{
    SlotStatus status;
    status.state = SlotStatus::ready;
    status.name = module.name();
    status.resampling = module.resampling();
    status.truncated = module.truncated();
    status.slimmable = module.slimmable();
    return status;
}
} // namespace vantoli
