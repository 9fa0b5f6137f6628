#pragma once

#include <juce_core/juce_core.h>

namespace vantoli::http
{
// How much one request may receive and for how long. A transfer that passes a limit is
// stopped at once and reported; nothing past the cap is ever kept.
struct Limits
{
    static constexpr juce::int64 mebibyte = 1024 * 1024;

    juce::int64 maxBytes = 8 * mebibyte; // the answer's body; an announced length above it is refused up front
    int deadlineMs = 30 * 1000;          // the whole exchange, every redirect included
    int lowSpeedBytesPerSecond = 100;    // slower than this for lowSpeedSeconds ends the transfer
    int lowSpeedSeconds = 20;

    // API answers are JSON pages of a few dozen to a few hundred records: tens of
    // kilobytes. 8 MiB leaves room for a hundredfold growth.
    static Limits forApi() { return {}; }

    // A capture is a JSON file of weights: a few hundred kilobytes for the usual sizes, a
    // few megabytes for the largest; an impulse response of ten seconds of 32-bit stereo
    // at 96 kHz is under 8 MiB. 64 MiB is far beyond any of them, and small enough that
    // a hostile or broken server cannot fill the user's disk through the library.
    static Limits forCapture() { return { 64 * mebibyte, 5 * 60 * 1000, 100, 30 }; }

    // Catalogue artwork: cover pictures, rarely above one megabyte.
    static Limits forArtwork() { return { 8 * mebibyte, 60 * 1000, 100, 30 }; }
};

// "8 MiB", "300 KiB" or "1000 bytes": a cap as the user reads it.
juce::String sizeText (juce::int64 bytes);
// "5 min", "30 s" or "250 ms".
juce::String durationText (int ms);
} // namespace vantoli::http
