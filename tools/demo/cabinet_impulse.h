// A synthesised impulse response of a closed-back 1x12 guitar cabinet: a band-pass
// from about 80 Hz to 5 kHz with a low cabinet resonance, a mid dip, two cone
// resonances in the presence range, a few early reflections and a short
// exponentially decaying diffuse tail. Deterministic: the same arguments always
// give the same samples.
#pragma once

#include <vector>

namespace vantoli::demo
{
// `length` samples at `sample_rate` (both positive; throws std::invalid_argument
// otherwise). The response is scaled so that its loudest frequency passes at
// 0 dB, and it fades to exactly zero at the end.
std::vector<float> cabinet_impulse(double sample_rate, int length);
} // namespace vantoli::demo
