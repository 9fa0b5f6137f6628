// WaveNet captures whose weights are set by formula instead of training: a clean
// gain and a small overdrive. They give the demo a capture of our own making and
// give tests models whose output is known in closed form.
#pragma once

#include <nlohmann/json.hpp>

namespace nam::testing
{
// output = gain × input, sample for sample (one float multiplication), no latency.
// Throws std::invalid_argument for a gain or sample rate that is not finite, or a
// sample rate that is not positive.
nlohmann::json gain_wavenet(double gain, double sample_rate);

// output = level × post(tanh(drive × pre(input))), where
//  - pre is unity at DC and lifts the mids by about 6 dB (peak near 400 Hz-1 kHz,
//    back to about 0 dB by 5 kHz), so bass is driven less than the mids;
//  - post is a short Hann-window low-pass with non-negative taps summing to 1
//    (about -6 dB near 5 kHz), so the output never exceeds level in magnitude.
// A constant input x therefore settles at exactly level × tanh(drive × x). Both
// filters keep their corner frequencies at any sample rate. Metadata names it
// "Vantoli Demo Drive". Throws std::invalid_argument for a drive that is not
// positive and finite, a level that is not finite, or a bad sample rate.
nlohmann::json overdrive_wavenet(double drive, double level, double sample_rate);
} // namespace nam::testing
