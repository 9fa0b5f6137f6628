#include "BandRouter.h"

#include "Approx.h"

namespace vantoli
{
void BandRouter::prepare (const ProcessSpec& spec, int latencySamples)
{
    const double sampleRate = spec.sampleRate > 0.0 ? spec.sampleRate : SlotDefaults::sampleRate;
    const int ch = juce::jmax (1, spec.outputChannels);
    const int b = juce::jmax (1, spec.maxBlockSize);
    for (auto* work : { &lowBand, &midBand, &highBand, &moduleBuffer, &dryBuffer })
    {
        work->setSize (ch, b, false, false, true);
        work->clear();
    }

    splitter.prepare (sampleRate, ch);
    splitter.updateCoefficients();
    splitter.reset();
    splitter.setSlope (lastSlope);
    splitter.setCrossovers (lastLowHz > 0.0f ? lastLowHz : SlotDefaults::lowHz, lastHighHz > 0.0f ? lastHighHz : SlotDefaults::highHz);
    splitter.updateCoefficients();

    bandDelaySamples = juce::jmax (0, latencySamples);
    const int maxDelay = juce::jmax (1, latencySamples);
    dryDelay.setMaximumDelayInSamples (maxDelay);
    dryDelay.prepare ({ sampleRate, (juce::uint32) b, (juce::uint32) ch });
    dryDelay.setDelay ((float) juce::jmin (latencySamples, maxDelay));
    dryDelay.reset();

    fadeSamples = fadeSamplesAt (sampleRate);
}

void BandRouter::reset() noexcept
{
    splitter.reset();
    dryDelay.reset();
}

// All bands are the wide path; any other choice splits, and each band goes to the module
// or around it. A change of bands turns the split amount and the bands' weights.
void BandRouter::followBands (int mask, bool firstBlock, bool roomToSplit) noexcept
{
    if (firstBlock || ! roomToSplit)
    {
        // A slot starts at its bands; without room to split, it plays wide.
        const int now = roomToSplit ? mask : SlotDefaults::allBands;
        splitFade.snap (now != SlotDefaults::allBands);
        for (int b = 0; b < 3; ++b)
            bandFades[(size_t) b].snap ((now & (1 << b)) != 0);
        fadedMask = now;
        wideIn = 0;
        return;
    }
    if (mask == fadedMask)
        return;
    fadedMask = mask;

    const bool split = mask != SlotDefaults::allBands;
    if (split && ! splitFade.isOn() && ! splitFade.moving() && wideIn == 0)
    {
        // Coming from the wide path: what the splitter and the delay hold is stale.
        splitter.reset();
        dryDelay.reset();
    }
    // Going wide, the bypassing bands still in the delay play out first.
    wideIn = split ? 0 : fadeSamples + bandDelaySamples;

    splitFade.turn (split, fadeSamples);
    for (int b = 0; b < 3; ++b)
        bandFades[(size_t) b].turn ((mask & (1 << b)) != 0, fadeSamples);
}

// While bands fade, the module takes (1 - s) x + s (sum of m_b band_b) and the bypassing
// bands are s (sum of (1 - m_b) band_b), for the split amount s and band weights m_b of
// each sample. Every band reaches the output once, through the module or around it in
// proportion to its weight, and the module runs once per block, as always.
int BandRouter::mixFadingBands (const juce::AudioBuffer<float>& buffer, const SlotControls& controls) noexcept
{
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();

    updateSplitter (controls);
    const bool bandsFinite = splitBands (buffer, n);

    const int m = juce::jmin (channels, moduleBuffer.getNumChannels());
    for (int c = 0; c < m; ++c)
    {
        const float* x = buffer.getReadPointer (c);
        const float* low = lowBand.getReadPointer (c);
        const float* mid = midBand.getReadPointer (c);
        const float* high = highBand.getReadPointer (c);
        float* module = moduleBuffer.getWritePointer (c);
        float* dry = dryBuffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            const float s = splitFade.at (i);
            const float l = s * low[i], md = s * mid[i], h = s * high[i];
            const float w0 = bandFades[0].at (i), w1 = bandFades[1].at (i), w2 = bandFades[2].at (i);
            module[i] = (1.0f - s) * x[i] + w0 * l + w1 * md + w2 * h;
            dry[i] = (1.0f - w0) * l + (1.0f - w1) * md + (1.0f - w2) * h;
        }
    }
    splitFade.advance (n);
    for (auto& f : bandFades)
        f.advance (n);
    wideIn = juce::jmax (0, wideIn - n);

    delayDryBands (m, n, bandsFinite);
    return m;
}

void BandRouter::recombineFaded (juce::AudioBuffer<float>& buffer, int m) noexcept
{
    const int n = buffer.getNumSamples();
    buffer.clear (0, n);
    for (int c = 0; c < m; ++c)
    {
        buffer.copyFrom (c, 0, moduleBuffer, c, 0, n);
        buffer.addFrom (c, 0, dryBuffer, c, 0, n);
    }
}

int BandRouter::routeBands (const juce::AudioBuffer<float>& buffer, const SlotControls& controls) noexcept
{
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();

    updateSplitter (controls);
    const bool bandsFinite = splitBands (buffer, n);

    moduleBuffer.clear (0, n);
    dryBuffer.clear (0, n);

    const int m = juce::jmin (channels, moduleBuffer.getNumChannels());
    const juce::AudioBuffer<float>* bands[] = { &lowBand, &midBand, &highBand };
    for (int b = 0; b < 3; ++b)
    {
        if (bands[b]->hasBeenCleared())
            continue;
        auto& target = (controls.bandsMask & (1 << b)) != 0 ? moduleBuffer : dryBuffer;
        for (int c = 0; c < m; ++c)
            target.addFrom (c, 0, *bands[b], c, 0, n);
    }

    delayDryBands (m, n, bandsFinite);
    return m;
}

void BandRouter::recombine (juce::AudioBuffer<float>& buffer, int m) noexcept
{
    const int n = buffer.getNumSamples();
    buffer.clear (0, n);
    for (int c = 0; c < m; ++c)
    {
        if (! moduleBuffer.hasBeenCleared())
            buffer.addFrom (c, 0, moduleBuffer, c, 0, n);
        if (! dryBuffer.hasBeenCleared())
            buffer.addFrom (c, 0, dryBuffer, c, 0, n);
    }
}

void BandRouter::updateSplitter (const SlotControls& controls) noexcept
{
    if (! approximatelyEqual (controls.lowHz, lastLowHz) || ! approximatelyEqual (controls.highHz, lastHighHz))
    {
        splitter.setCrossovers (controls.lowHz, controls.highHz);
        splitter.updateCoefficients();
        lastLowHz = controls.lowHz;
        lastHighHz = controls.highHz;
    }

    if (controls.slope != lastSlope)
    {
        splitter.setSlope (controls.slope);
        lastSlope = controls.slope;
    }
}

bool BandRouter::splitBands (const juce::AudioBuffer<float>& buffer, int n) noexcept
{
    const int splitChannels = juce::jmin (buffer.getNumChannels(), lowBand.getNumChannels(), midBand.getNumChannels(),
                                          juce::jmin (highBand.getNumChannels(), splitter.channels()));
    bool finite = true;
    for (int c = 0; c < splitChannels; ++c)
    {
        const float* in = buffer.getReadPointer (c);
        float* low = lowBand.getWritePointer (c);
        float* mid = midBand.getWritePointer (c);
        float* high = highBand.getWritePointer (c);
        for (int i = 0; i < n; ++i)
            splitter.split (c, in[i], low[i], mid[i], high[i]);
        // Every filter state feeds the last sample of some band, so a state that is no
        // longer finite shows there.
        if (n > 0)
            finite = finite && std::isfinite (low[n - 1]) && std::isfinite (mid[n - 1]) && std::isfinite (high[n - 1]);
    }

    if (finite)
        splitter.snapToZero();
    else
        splitter.reset();
    return finite;
}

void BandRouter::delayDryBands (int channels, int n, bool bandsFinite) noexcept
{
    if (bandDelaySamples <= 0)
        return;

    for (int c = 0; c < channels; ++c)
    {
        float* d = dryBuffer.getWritePointer (c);
        for (int i = 0; i < n; ++i)
        {
            dryDelay.pushSample (c, d[i]);
            d[i] = dryDelay.popSample (c);
        }
    }

    // What went in came from the bands; if they went bad, so did the delay's contents.
    if (! bandsFinite)
        dryDelay.reset();
}
} // namespace vantoli
