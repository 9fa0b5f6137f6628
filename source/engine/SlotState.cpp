#include "SlotState.h"

#include "Approx.h"
#include "SlotValues.h"

namespace vantoli
{
SlotState::~SlotState() = default;

void SlotState::processWide (juce::AudioBuffer<float>& buffer, const SlotControls& controls) noexcept
{
    const bool firstBlock = gains.begin (controls);
    bands.process (buffer, controls, firstBlock, [this, &controls] (juce::AudioBuffer<float>& chosen) {
        gains.process (chosen, controls, sampleRate, [this] (juce::AudioBuffer<float>& b, int n) { processModule (b, n); });
    });
}

void SlotState::processModule (juce::AudioBuffer<float>& buffer, int numSamples) noexcept { module.process (buffer, numSamples); }

void SlotState::prepareBanding (double rate, int maxBlockSize, int numChannels)
{
    sampleRate = rate > 0.0 ? rate : SlotDefaults::sampleRate;
    bands.prepare (sampleRate, maxBlockSize, numChannels, module.latencySamples);
    bypassFade.prepare (sampleRate, juce::jmax (1, numChannels));
}

} // namespace vantoli
