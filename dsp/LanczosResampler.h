// Converts a stream from one sample rate to another with a windowed-sinc (Lanczos)
// kernel of A lobes on each side, 2A taps, read from a precomputed table.
//
// Time is kept as integers: one input sample is `phaseUnit` phase units and one output
// sample is `outputStep` units, both derived from the rates' greatest common divisor, so
// arbitrarily long runs never drift. The input history is a mirrored ring: sample k is
// stored twice, half a ring apart, so the 2A-sample window under the kernel is always
// contiguous. Nothing here allocates after construction.
#pragma once

#include "dsp/Diagnostics.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>

namespace dsp
{
template <typename T = double, int NCHANS = 2, std::size_t A = 12>
class LanczosResampler
{
    static_assert(NCHANS >= 1, "at least one channel");
    static_assert(A >= 1, "at least one lobe");

public:
    static constexpr std::size_t kRingSize = 131072;
    static constexpr std::size_t kTablePoints = 8192;
    static constexpr std::size_t kFilterWidth = 2 * A;
    // Output is produced only while more than this many input samples lie beyond it.
    static constexpr std::int64_t kLookAhead = static_cast<std::int64_t>(A) + 1;

    // Rates are truncated to whole numbers (with a warning when they are not whole).
    // Throws std::invalid_argument for a rate below 1 Hz or not finite.
    LanczosResampler(float inRate, float outRate) : inputRate(inRate), outputRate(outRate)
    {
        SetPhases();
    }

    // Derives the integer phase steps from the two rates, clears the history and makes
    // sure the kernel tables exist.
    void SetPhases()
    {
        const std::int64_t in = wholeRate(inputRate);
        const std::int64_t out = wholeRate(outputRate);
        const std::int64_t g = std::gcd(in, out);
        inputStep = out / g;
        phaseUnit = inputStep;
        outputStep = in / g;
        phaseIn = 0;
        phaseOut = 0;
        writeIndex = 0;
        std::fill(&ring[0][0], &ring[0][0] + NCHANS * 2 * kRingSize, T(0));
        InitTables();
    }

    // Appends n samples of the single channel.
    void WriteInput(const T* input, std::size_t n) noexcept
    {
        static_assert(NCHANS == 1, "pass one pointer per channel");
        const T* inputs[1] = {input};
        WriteInput(inputs, n);
    }

    // Appends n samples of every channel.
    void WriteInput(const T* const* inputs, std::size_t n) noexcept
    {
        for (std::size_t s = 0; s < n; ++s)
        {
            for (int c = 0; c < NCHANS; ++c)
                ring[c][writeIndex] = ring[c][writeIndex + kRingSize] = inputs[c][s];
            writeIndex = (writeIndex + 1) & (kRingSize - 1);
        }
        phaseIn += inputStep * static_cast<std::int64_t>(n);
    }

    // How many more input samples must be written before n more outputs can be popped.
    std::size_t InputNeededFor(std::size_t n) const noexcept
    {
        const double behind =
            static_cast<double>(phaseIn - phaseOut - outputStep * static_cast<std::int64_t>(n))
            / static_cast<double>(phaseUnit);
        const double needed = static_cast<double>(kLookAhead) - behind + 1.0;
        return static_cast<std::size_t>(std::max(needed, 0.0));
    }

    // Produces up to maxOutputs samples per channel; returns how many.
    std::size_t PopBlock(T** outputs, std::size_t maxOutputs) noexcept
    {
        float kernel[kFilterWidth];
        std::size_t produced = 0;
        for (; produced < maxOutputs; ++produced)
        {
            const std::int64_t distance = phaseIn - phaseOut;
            if (distance <= kLookAhead * phaseUnit)
                break;

            const double back = static_cast<double>(distance) / static_cast<double>(phaseUnit);
            const double x = static_cast<double>(writeIndex) - back;
            const double whole = std::floor(x);
            const double frac = 1.0 - (x - whole);

            const auto ringSize = static_cast<std::int64_t>(kRingSize);
            const std::int64_t index = ((static_cast<std::int64_t>(whole) % ringSize) + ringSize) % ringSize;
            const std::size_t windowStart = index < static_cast<std::int64_t>(A) + 1
                                                ? static_cast<std::size_t>(index) + kRingSize - A
                                                : static_cast<std::size_t>(index) - A;

            const double tablePos = frac * static_cast<double>(kTablePoints);
            const auto row = static_cast<std::size_t>(tablePos);
            const double rowFrac = tablePos - static_cast<double>(row);
            for (std::size_t j = 0; j < kFilterWidth; ++j)
                kernel[j] = static_cast<float>(static_cast<double>(sTable[row][j])
                                               + rowFrac * static_cast<double>(sDeltaTable[row][j]));

            for (int c = 0; c < NCHANS; ++c)
            {
                const T* window = &ring[c][windowStart];
                T sum = 0;
                for (std::size_t j = 0; j < kFilterWidth; ++j)
                    sum += static_cast<T>(kernel[j]) * window[j];
                outputs[c][produced] = sum;
            }
            phaseOut += outputStep;
        }
        return produced;
    }

    // Moves both phases back by the output phase so that the counters stay small. Changes
    // nothing audible.
    void RenormalizePhases() noexcept
    {
        phaseIn -= phaseOut;
        phaseOut = 0;
    }

    // Silences the history; the phases, and so the look-ahead already built up, stay.
    void ClearHistory() noexcept { std::fill(&ring[0][0], &ring[0][0] + NCHANS * 2 * kRingSize, T(0)); }

    std::int64_t GetInputStep() const noexcept { return inputStep; }
    std::int64_t GetOutputStep() const noexcept { return outputStep; }
    std::int64_t GetPhaseUnit() const noexcept { return phaseUnit; }

    static bool TablesInitialized() noexcept { return sTablesInitialized.load(std::memory_order_acquire); }

    // Kernel value at tap `tap` for table row `row` (what PopBlock interpolates between).
    static float TableValue(std::size_t row, std::size_t tap) noexcept { return sTable[row][tap]; }
    static float DeltaTableValue(std::size_t row, std::size_t tap) noexcept { return sDeltaTable[row][tap]; }

private:
    static std::int64_t wholeRate(float rate)
    {
        if (!std::isfinite(rate) || rate < 1.0f || rate > 1.0e9f)
            throw std::invalid_argument("Sample rate must be between 1 Hz and 1 GHz; got " + std::to_string(rate));
        const auto whole = static_cast<std::int64_t>(rate);
        if (static_cast<float>(whole) != rate)
        {
            char message[128];
            std::snprintf(message, sizeof(message), "Expected long-like sample rate; got %g instead! Truncating...\n",
                          static_cast<double>(rate));
            Warn(message);
        }
        return whole;
    }

    // Builds the tables exactly once, however many threads construct resamplers at once.
    static void InitTables()
    {
        if (sTablesInitialized.load(std::memory_order_acquire))
            return;
        std::call_once(sTablesOnce, [] {
            constexpr double pi = 3.14159265358979323846;
            constexpr double lobes = static_cast<double>(A);
            for (std::size_t t = 0; t <= kTablePoints; ++t)
            {
                for (std::size_t i = 0; i < kFilterWidth; ++i)
                {
                    const double x = static_cast<double>(t) / static_cast<double>(kTablePoints)
                                     + static_cast<double>(i) - lobes;
                    sTable[t][i] = std::fabs(x) < 1e-7
                                       ? 1.0f
                                       : static_cast<float>(lobes * std::sin(pi * x) * std::sin(pi * x / lobes)
                                                            / (pi * pi * x * x));
                }
            }
            for (std::size_t t = 0; t < kTablePoints; ++t)
                for (std::size_t i = 0; i < kFilterWidth; ++i)
                    sDeltaTable[t][i] = sTable[t + 1][i] - sTable[t][i];
            for (std::size_t i = 0; i < kFilterWidth; ++i)
                sDeltaTable[kTablePoints][i] = sDeltaTable[0][i];
            sTablesInitialized.store(true, std::memory_order_release);
        });
    }

    T ring[NCHANS][2 * kRingSize];
    std::size_t writeIndex = 0;
    float inputRate;
    float outputRate;
    std::int64_t phaseIn = 0;
    std::int64_t phaseOut = 0;
    std::int64_t inputStep = 1;
    std::int64_t outputStep = 1;
    std::int64_t phaseUnit = 1;

    alignas(64) inline static float sTable[kTablePoints + 1][kFilterWidth];
    alignas(64) inline static float sDeltaTable[kTablePoints + 1][kFilterWidth];
    inline static std::atomic<bool> sTablesInitialized{false};
    inline static std::once_flag sTablesOnce;
};
} // namespace dsp
