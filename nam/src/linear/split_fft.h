// A radix-2 complex FFT of a power-of-two size N >= 64 on separate real and
// imaginary arrays, for fast convolution of real signals with AVX2/FMA.
//
// The forward transform leaves the bins in a fixed scrambled order (the lowest
// three butterfly stages run on 8x8 transposed tiles and are not transposed
// back); the inverse expects exactly that order. Spectra are only ever
// multiplied bin by bin, so the order does not matter: the pointwise product of
// two such spectra, transformed back, is the circular convolution. The inverse
// is unscaled: it returns N times the signal.
#pragma once

#include <vector>

namespace nam
{
namespace linear_fft
{
class SplitFFT
{
public:
    // Builds the twiddle tables for a power-of-two size of at least 64.
    void prepare(int size);
    int size() const { return n; }
    // Spectrum of x[0 .. N/2) followed by N/2 zeros.
    void forward_half_real(const float* x, float* re, float* im) const;
    // N times the real part of the signal whose spectrum is (re, im); both are
    // overwritten.
    void inverse_real(float* re, float* im, float* out) const;

private:
    int n = 0;
    // Entries [h, 2h) hold exp(-2 pi i k / 2h) for k < h, the twiddles of the
    // stage whose butterflies span h.
    std::vector<float> tw_re;
    std::vector<float> tw_im;
};
} // namespace linear_fft
} // namespace nam
