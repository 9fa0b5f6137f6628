/*
 * Runs the plug-in around the chain engine. The constructor caches raw atomic pointers to every
 * parameter, so the audio thread and the 100 ms timer read values without searching the tree.
 * prepareToPlay hands the audio spec to the loader and reloads the chain. processBlock widens mono
 * input, follows the bypass fade, feeds the engine in pieces no longer than its prepared block
 * size, then applies the output gain. The timer copies parameter values into the engine's per-slot
 * atomics and passes latency and level results back. The chain text is shared between the window
 * and state calls under chainLock.
 */
#include "PluginProcessor.h"

#include "AppFolders.h"
#include "Approx.h"
#include "AuthWindow.h"
#include "ParameterSnapshot.h"
#include "PluginEditor.h"
#include "PluginState.h"

using namespace vantoli;

VantoliProcessor::VantoliProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "VANTOLI", makeLayout())
{
    // These pointers live as long as the parameter tree, so they are looked up once here and never
    // again on the audio thread.
    bypassParameter = parameters.getRawParameterValue (globalBypassId);
    outputParameter = parameters.getRawParameterValue (globalOutputId);
    for (int i = 0; i < numSlots; ++i)
    {
        auto& p = slotParameters[(size_t) i];
        p.bypass = parameters.getRawParameterValue (slotBypassId (i));
        p.input = parameters.getRawParameterValue (slotInputId (i));
        p.trim = parameters.getRawParameterValue (slotTrimId (i));
        p.quality = parameters.getRawParameterValue (slotQualityId (i));
        p.bands = parameters.getRawParameterValue (slotBandsId (i));
        p.lowHz = parameters.getRawParameterValue (slotLowHzId (i));
        p.highHz = parameters.getRawParameterValue (slotHighHzId (i));
        p.slope = parameters.getRawParameterValue (slotSlopeId (i));
        p.autoGain = parameters.getRawParameterValue (slotAutoGainId (i));
    }

    useTone3000 ({ ServiceConfig::defaultOrigin, ServiceConfig::compiledInClientId() }, std::make_unique<AuthWindowPresenter>());
    picker = std::make_unique<ChooserFilePicker> (juce::File::getSpecialLocation (juce::File::userDocumentsDirectory));
    // Starts the tick that timerCallback runs, on the message thread.
    startTimer (100);
}

VantoliProcessor::~VantoliProcessor()
{
    // The timer stops first, so no tick reaches the loader while it is being invalidated and its
    // jobs removed.
    stopTimer();
    loader->invalidate();
    // removeAllJobs interrupts running jobs and waits up to 4 s. On timeout the pool is let go
    // without being deleted, so the destructor neither blocks nor kills its threads.
    if (! workerPool->removeAllJobs (true, 4000))
        (void) workerPool.release(); // a job is stuck (say in a file read): see workerPool
}

// Passes mono→mono, mono→stereo and stereo→stereo, and refuses a disabled side, any other channel
// set, and stereo→mono.
bool VantoliProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    auto monoOrStereo = [] (const juce::AudioChannelSet& set) {
        return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo();
    };
    if (in.isDisabled() || out.isDisabled() || ! monoOrStereo (in) || ! monoOrStereo (out))
        return false;
    return ! (in == juce::AudioChannelSet::stereo() && out == juce::AudioChannelSet::mono());
}

void VantoliProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int outs = juce::jmax (1, getTotalNumOutputChannels());
    // Both counts are at least 1. The input count is capped by the outputs: 2 in and 2 out gives
    // 2, 1 in and 2 out gives 1, and 0 in gives 1.
    loader->prepare ({ sampleRate, maximumExpectedSamplesPerBlock, outs, juce::jmax (1, juce::jmin (outs, getTotalNumInputChannels())) });
    applyQualities();
    // outputGain starts at the parameter's value, so the first block does not ramp from unity.
    outputGain = gainFromDb (outputParameter->load());

    bypassFade.prepare (sampleRate, juce::jmax (1, getTotalNumInputChannels(), getTotalNumOutputChannels()));

    // Reloads from the current chain text, so slots are rebuilt for the new spec.
    reloadChain();
}

void VantoliProcessor::releaseResources() { loader->releaseEngineResources(); }

void VantoliProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int ins = getTotalNumInputChannels();
    const int outs = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    // With fewer inputs than outputs, each extra output channel gets a copy of the last input
    // channel. For mono in and stereo out, channel 0 is copied into channel 1. A buffer the host
    // marked cleared is left alone.
    if (ins > 0 && ins < outs && ! buffer.hasBeenCleared())
        for (int ch = ins; ch < outs; ++ch)
            buffer.copyFrom (ch, 0, buffer, ins - 1, 0, buffer.getNumSamples());

    // A false result leaves the block untouched and skips the engine and the output gain for this
    // block.
    if (! bypassFade.follow (bypassParameter->load() > 0.5f, buffer.getNumChannels()))
        return;

    // Installs waiting from the loader are picked up before any slot processes this block.
    engine.takeInstalls();

    // The fade passes a sample count. A full count works on the buffer itself, a shorter one on a
    // view of its first samples, and zero skips processing.
    bypassFade.process (buffer, [this, &buffer] (int samples) {
        if (samples == buffer.getNumSamples() && samples > 0)
        {
            processInViews (buffer);
            applyOutputGain (buffer);
        }
        else if (samples > 0)
        {
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), samples);
            processInViews (view);
            applyOutputGain (view);
        }
    });
}

void VantoliProcessor::processInViews (juce::AudioBuffer<float>& buffer) noexcept
{
    const int n = buffer.getNumSamples();
    const int m = engine.spec().maxBlockSize;
    // A block within the engine's prepared size, or a non-positive prepared size, goes through in
    // one call.
    if (m <= 0 || n <= m)
    {
        engine.processSlots (buffer);
        return;
    }

    // Views into the host buffer, at most 31 channels so the view keeps its channel
    // pointers inline.
    constexpr int maxViewChannels = 31;
    const int channels = juce::jmin (buffer.getNumChannels(), maxViewChannels);
    float* const* data = buffer.getArrayOfWritePointers();
    // The pointer array sits on the stack, so chunking allocates nothing on the audio thread.
    float* offsetChannels[maxViewChannels] {};
    // Cuts a longer block into chunks of at most m samples. For n = 1000 and m = 512, this gives
    // views of 512 samples at offset 0 and 488 at offset 512.
    for (int start = 0; start < n; start += m)
    {
        const int length = juce::jmin (m, n - start);
        for (int ch = 0; ch < channels; ++ch)
            offsetChannels[ch] = data[ch] + start;
        juce::AudioBuffer<float> view (offsetChannels, channels, length);
        engine.processSlots (view);
    }
}

void VantoliProcessor::applyOutputGain (juce::AudioBuffer<float>& buffer) noexcept
{
    const float target = gainFromDb (outputParameter->load());
    // A steady gain is applied as is, and the multiply is skipped at unity.
    if (approximatelyEqual (outputGain, target))
    {
        if (! approximatelyEqual (outputGain, 1.0f))
            buffer.applyGain (outputGain);
        return;
    }
    // A changed gain ramps across this block from the old value to the new one. Storing the target
    // makes the next block steady.
    buffer.applyGainRamp (0, buffer.getNumSamples(), outputGain, target);
    outputGain = target;
}

void VantoliProcessor::timerCallback()
{
    // Retired loads are destroyed here, on the message thread, rather than on the audio thread.
    loader->destroyRetired();

    // The host is told of a new latency only when the engine flags a change and the sum differs
    // from what was last reported.
    if (engine.takeLatencyChanged() && engine.getLatencySum() != getLatencySamples())
        setLatencySamples (engine.getLatencySum());

    copyParametersToEngine();
    applyQualities();
    loader->publishAutoLevels();
}

void VantoliProcessor::copyParametersToEngine()
{
    for (int i = 0; i < numSlots; ++i)
    {
        const auto& p = slotParameters[(size_t) i];
        auto& s = engine.slot (i);
        // Switch parameters count as on above 0.5.
        s.bypass.store (p.bypass->load() > 0.5f);
        s.inputDb.store (p.input->load());
        s.outputDb.store (p.trim->load());
        // Only the low three bits are kept: 5 stays 5, and 9 becomes 1.
        s.bandsMask.store (((int) p.bands->load()) & 7);
        s.lowHz.store (p.lowHz->load());
        s.highHz.store (p.highHz->load());
        // The cast truncates, so a value of 2.7 becomes 2.
        s.slope.store ((int) p.slope->load());
        s.autoLevel.store (p.autoGain->load() > 0.5f);
    }
}

void VantoliProcessor::applyQualities()
{
    for (int i = 0; i < numSlots; ++i)
        loader->applyQuality (i, clampQuality ((double) slotParameters[(size_t) i].quality->load()));
}

juce::var VantoliProcessor::parameterSnapshot() const { return makeParameterSnapshot (parameters); }

juce::String VantoliProcessor::getChainJson() const
{
    const std::lock_guard<std::mutex> lock (chainLock);
    return chainJson;
}

bool VantoliProcessor::setChainJson (const juce::String& json)
{
    const std::lock_guard<std::mutex> lock (chainLock);
    // Returns false for unchanged text, so setStateInformation can skip a reload.
    if (json == chainJson)
        return false;
    chainJson = json;
    return true;
}

void VantoliProcessor::requestRemeasure (int slot)
{
    // Slot numbers outside 0 to numSlots - 1 are ignored.
    if (slot >= 0 && slot < numSlots)
        engine.postRemeasure (slot);
}

std::array<SlotStatus, numSlots> VantoliProcessor::getSlotStatuses() const { return loader->getSlotStatuses(); }

void VantoliProcessor::useTone3000 (vantoli::ServiceConfig config, std::unique_ptr<vantoli::SignInPresenter> presenter,
                                    const juce::File& tokenFile)
{
    auto account = std::make_shared<vantoli::Tone3000Account> (std::move (config), vantoli::appDataFolder(), getLibraryDirectory(), tokenFile);
    tone3000Jobs = std::make_unique<vantoli::Tone3000JobRunner> (std::move (account), std::move (presenter));
}

juce::File VantoliProcessor::getLibraryDirectory() const
{
    // Documents/Vantoli/Library is created on each call. A failed create is ignored, and the path
    // is returned anyway.
    auto dir = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).getChildFile ("Vantoli").getChildFile ("Library");
    (void) dir.createDirectory();
    return dir;
}

void VantoliProcessor::reloadChain() { loader->reload (getChainJson()); }

juce::AudioProcessorEditor* VantoliProcessor::createEditor() { return createVantoliEditor (*this); }

void VantoliProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Default-constructed entries are unsettled at 0 dB. Only as many entries as the loader
    // returns are overwritten.
    std::array<PluginState::SlotLevel, numSlots> levels;
    const auto saved = loader->levelsToSave();
    for (size_t i = 0; i < saved.size(); ++i)
        levels[i] = { saved[i].settled, saved[i].db };
    PluginState::write (parameters, getChainJson(), levels, destData);
}

void VantoliProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A blob that read refuses leaves every parameter, the chain and the levels as they were.
    auto restored = PluginState::read (data, sizeInBytes);
    if (! restored.has_value())
        return;

    // Non-finite values are replaced by defaults before replaceState, so none reaches a parameter.
    PluginState::resetNonFiniteValues (restored->tree, parameters);
    parameters.replaceState (restored->tree);
    // The chain is reloaded only when the restored text differs from the current text.
    if (setChainJson (restored->chainJson))
        reloadChain();

    std::array<std::optional<float>, numSlots> levels;
    // Slots without a stored field keep nullopt, and fields beyond numSlots are dropped.
    for (size_t i = 0; i < restored->levels.size() && i < levels.size(); ++i)
        levels[i] = restored->levels[i];
    loader->restoreLevels (levels);
}
