/*
 * Runs one slot's audio block in place. The bypass crossfade wraps all processing. Inside it, the
 * buffer is narrowed to the module's channel count. The gains are then begun, and their
 * first-block flag steers the band router, which calls the gains around the module itself. prepare
 * sizes the band router for the module's latency, and reset clears the gains, bands and bypass
 * together.
 */
#include "SlotState.h"

#include "Approx.h"
#include "SlotValues.h"

namespace vantoli
{
SlotState::~SlotState() = default;

void SlotState::prepare (const ProcessSpec& spec)
{
    // A zero or negative host rate falls back to the default rate.
    sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : SlotDefaults::sampleRate;
    bands.prepare (spec, loadedModule.latencySamples());
    // The bypass fade is sized for at least one channel, even when the spec reports no outputs.
    bypassFade.prepare (sampleRate, juce::jmax (1, spec.outputChannels));
}

void SlotState::reset() noexcept
{
    gains.reset();
    bands.reset();
    bypassFade.reset();
}

void SlotState::process (const SlotContext& context) noexcept
{
    auto& buffer = context.buffer;
    const int channels = buffer.getNumChannels();
    const int samples = buffer.getNumSamples();
    bypassFade.process (buffer, [&] (int length) {
        if (channels < 1 || length < 1)
            return;
        // Module channels are clamped to between 1 and the buffer's count. For example, a
        // one-channel module in a stereo buffer gives c = 1: channel 0 is processed and channel 1
        // then copies it.
        const int c = juce::jmin (juce::jmax (1, loadedModule.processChannels()), channels);
        if (c == channels && length == samples)
        {
            processWide (buffer, context.controls);
            return;
        }
        // This is a view over the first c channels and length samples that writes straight into
        // the buffer's memory.
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), c, length);
        processWide (view, context.controls);
        // The duplication of the last processed channel is skipped while the buffer is flagged as
        // cleared.
        if (! buffer.hasBeenCleared())
            for (int ch = c; ch < channels; ++ch)
                buffer.copyFrom (ch, 0, buffer, c - 1, 0, length);
    });
}

void SlotState::processWide (juce::AudioBuffer<float>& buffer, const SlotControls& controls) noexcept
{
    const bool firstBlock = gains.begin (controls);
    bands.process (buffer, controls, firstBlock, [this, &controls] (juce::AudioBuffer<float>& chosen) {
        gains.process (chosen, controls, sampleRate, [this] (juce::AudioBuffer<float>& b, int n) { processModule (b, n); });
    });
}

void SlotState::processModule (juce::AudioBuffer<float>& buffer, int numSamples) noexcept { loadedModule.process (buffer, numSamples); }

} // namespace vantoli
