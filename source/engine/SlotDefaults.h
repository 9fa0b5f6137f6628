#pragma once

namespace vantoli
{
// How steeply the band splitter's crossovers cut, in the order the slope control lists them.
enum class Slope
{
    db6 = 0,
    db12 = 1,
    db24 = 2
};

// The slope control's index as a slope; anything beyond the list is the steepest.
constexpr Slope slopeFromIndex (int index) noexcept
{
    return index == 0 ? Slope::db6 : (index == 1 ? Slope::db12 : Slope::db24);
}

// What a slot plays.
enum class ModuleKind
{
    empty,
    capture,
    impulseResponse
};

// How a capture slot serves its channels: one capture fed the first channel and copied to
// the others, or one capture for the first channel and a second for every other.
enum class ChannelLayout
{
    sharedCapture,
    capturePerChannel
};

// The values a slot and the chain start from before the host or the controls say otherwise.
struct SlotDefaults
{
    static constexpr int allBands = 7; // low, mid and high bits: no split
    static constexpr float lowHz = 200.0f;
    static constexpr float highHz = 2000.0f;
    static constexpr Slope slope = Slope::db24;

    // The host settings assumed until the host prepares the chain, and the rate used
    // wherever one is asked of a host that gave none.
    static constexpr double sampleRate = 48000.0;
    static constexpr int maxBlockSize = 512;
    static constexpr int channels = 2;
};
} // namespace vantoli
