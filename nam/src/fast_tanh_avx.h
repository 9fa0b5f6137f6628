// The rational tanh approximation, eight lanes at a time. Every vector path of the
// engine uses this one body, so a fused kernel and the activation pass agree bit for
// bit with each other and with the scalar fast_tanh.
#pragma once

#include <immintrin.h>

namespace nam::activations
{
constexpr float kFastTanhA = 2.45550752f;
constexpr float kFastTanhB = 0.893229842f;
constexpr float kFastTanhC = 0.821226656f;
constexpr float kFastTanhD = 2.44506645f;
constexpr float kFastTanhE = 0.814642727f;

inline __m256 fast_tanh8(__m256 x)
{
    const __m256 sign_mask = _mm256_set1_ps(-0.0f);
    const __m256 ka = _mm256_set1_ps(kFastTanhA);
    const __m256 a = _mm256_andnot_ps(sign_mask, x);
    const __m256 s = _mm256_mul_ps(x, x);
    const __m256 u = _mm256_fmadd_ps(a, ka, ka);
    const __m256 v = _mm256_fmadd_ps(a, _mm256_set1_ps(kFastTanhC), _mm256_set1_ps(kFastTanhB));
    const __m256 numerator = _mm256_mul_ps(_mm256_fmadd_ps(s, v, u), x);
    const __m256 w = _mm256_fmadd_ps(a, _mm256_mul_ps(x, _mm256_set1_ps(kFastTanhE)), x);
    const __m256 kd = _mm256_set1_ps(kFastTanhD);
    const __m256 denominator = _mm256_fmadd_ps(_mm256_add_ps(s, kd), _mm256_andnot_ps(sign_mask, w), kd);
    return _mm256_div_ps(numerator, denominator);
}
} // namespace nam::activations
