// Whether this processor can run the engine. Built for the x86-64 baseline, so it
// is safe to call on any machine before anything else of the engine is touched.
#pragma once

namespace nam
{
// True when the CPU and the operating system support AVX2 and FMA.
bool cpu_supports_avx2();
} // namespace nam
