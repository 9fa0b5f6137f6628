/*
 * A radix-2 complex FFT of size N on split real and imaginary arrays, used for the partitioned
 * convolution in linear.cpp. prepare must run first: it checks N and builds the twiddle table.
 * forward_half_real takes N/2 real samples with an implied zero upper half. It runs
 * decimation-in-frequency stages on whole vectors down to span 8, then finishes each 64-point
 * block in registers after an 8x8 transpose. inverse_real mirrors these steps in reverse with
 * conjugate twiddles. Bins are left in the order the stages produce and never reordered, which is
 * enough because spectra are only multiplied bin by bin and read back by inverse_real.
 */
#include "split_fft.h"

#include <immintrin.h>

#include <cmath>
#include <stdexcept>

namespace nam
{
namespace linear_fft
{
namespace
{
// Transposes an 8x8 block held in eight registers: afterwards r[k] lane g holds what was r[g] lane
// k. For 64 consecutive floats, each lane becomes one 8-element group and each register one
// position within the groups.
void transpose8(__m256 (&r)[8])
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
    const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
    const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
    r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
    r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
    r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
    r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
    r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
    r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
    r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

// The butterflies of span 4, 2 and 1 of eight 8-point groups, one group per
// lane.
void last_stages_forward(__m256 (&r)[8], __m256 (&q)[8])
{
    // c is cos(pi/4); the span-4 twiddles exp(-i pi k / 4) for k = 0 to 3 are 1, (c, -c), -i and
    // (-c, -c).
    const __m256 c = _mm256_set1_ps(0.70710678118654752f);
    for (int j = 0; j < 4; ++j)
    {
        const __m256 dr = _mm256_sub_ps(r[j], r[j + 4]), di = _mm256_sub_ps(q[j], q[j + 4]);
        r[j] = _mm256_add_ps(r[j], r[j + 4]);
        q[j] = _mm256_add_ps(q[j], q[j + 4]);
        switch (j)
        {
        case 0: r[4] = dr; q[4] = di; break;
        case 1: // times (c, -c)
            r[5] = _mm256_mul_ps(c, _mm256_add_ps(dr, di));
            q[5] = _mm256_mul_ps(c, _mm256_sub_ps(di, dr));
            break;
        case 2: // times -i
            r[6] = di;
            q[6] = _mm256_sub_ps(_mm256_setzero_ps(), dr);
            break;
        default: // times (-c, -c)
            r[7] = _mm256_mul_ps(c, _mm256_sub_ps(di, dr));
            q[7] = _mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(c, _mm256_add_ps(dr, di)));
            break;
        }
    }
    // Span 2: twiddle 1 for the first pair and -i for the second.
    for (int base = 0; base < 8; base += 4)
    {
        __m256 dr = _mm256_sub_ps(r[base], r[base + 2]), di = _mm256_sub_ps(q[base], q[base + 2]);
        r[base] = _mm256_add_ps(r[base], r[base + 2]);
        q[base] = _mm256_add_ps(q[base], q[base + 2]);
        r[base + 2] = dr;
        q[base + 2] = di;
        dr = _mm256_sub_ps(r[base + 1], r[base + 3]);
        di = _mm256_sub_ps(q[base + 1], q[base + 3]);
        r[base + 1] = _mm256_add_ps(r[base + 1], r[base + 3]);
        q[base + 1] = _mm256_add_ps(q[base + 1], q[base + 3]);
        r[base + 3] = di; // times -i
        q[base + 3] = _mm256_sub_ps(_mm256_setzero_ps(), dr);
    }
    // Span 1 needs no twiddle.
    for (int j = 0; j < 8; j += 2)
    {
        const __m256 dr = _mm256_sub_ps(r[j], r[j + 1]), di = _mm256_sub_ps(q[j], q[j + 1]);
        r[j] = _mm256_add_ps(r[j], r[j + 1]);
        q[j] = _mm256_add_ps(q[j], q[j + 1]);
        r[j + 1] = dr;
        q[j + 1] = di;
    }
}

// Undoes last_stages_forward up to a factor of 8, in the opposite order.
void last_stages_inverse(__m256 (&r)[8], __m256 (&q)[8])
{
    const __m256 c = _mm256_set1_ps(0.70710678118654752f);
    // Decimation in time: span 1, then span 2 and span 4. Before each sum and difference, the
    // lower input is multiplied by the conjugate of the forward twiddle.
    for (int j = 0; j < 8; j += 2)
    {
        const __m256 dr = _mm256_sub_ps(r[j], r[j + 1]), di = _mm256_sub_ps(q[j], q[j + 1]);
        r[j] = _mm256_add_ps(r[j], r[j + 1]);
        q[j] = _mm256_add_ps(q[j], q[j + 1]);
        r[j + 1] = dr;
        q[j + 1] = di;
    }
    for (int base = 0; base < 8; base += 4)
    {
        __m256 br = r[base + 2], bi = q[base + 2];
        r[base + 2] = _mm256_sub_ps(r[base], br);
        q[base + 2] = _mm256_sub_ps(q[base], bi);
        r[base] = _mm256_add_ps(r[base], br);
        q[base] = _mm256_add_ps(q[base], bi);
        // times i
        br = _mm256_sub_ps(_mm256_setzero_ps(), q[base + 3]);
        bi = r[base + 3];
        r[base + 3] = _mm256_sub_ps(r[base + 1], br);
        q[base + 3] = _mm256_sub_ps(q[base + 1], bi);
        r[base + 1] = _mm256_add_ps(r[base + 1], br);
        q[base + 1] = _mm256_add_ps(q[base + 1], bi);
    }
    for (int j = 0; j < 4; ++j)
    {
        __m256 br = r[j + 4], bi = q[j + 4];
        switch (j)
        {
        case 0: break;
        case 1: // times (c, c)
            br = _mm256_mul_ps(c, _mm256_sub_ps(r[5], q[5]));
            bi = _mm256_mul_ps(c, _mm256_add_ps(r[5], q[5]));
            break;
        case 2: // times i
            br = _mm256_sub_ps(_mm256_setzero_ps(), q[6]);
            bi = r[6];
            break;
        default: // times (-c, c)
            br = _mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(c, _mm256_add_ps(r[7], q[7])));
            bi = _mm256_mul_ps(c, _mm256_sub_ps(r[7], q[7]));
            break;
        }
        r[j + 4] = _mm256_sub_ps(r[j], br);
        q[j + 4] = _mm256_sub_ps(q[j], bi);
        r[j] = _mm256_add_ps(r[j], br);
        q[j] = _mm256_add_ps(q[j], bi);
    }
}

} // namespace

// N must be a power of two of at least 64, so that the last three stages fill whole 64-point
// blocks and every vector loop is whole. Entries h to 2h - 1 hold exp(-i pi k / h) for the stage
// whose butterflies span h; N = 512 fills h = 1 to 256, and entry 0 is never written.
void SplitFFT::prepare(int size)
{
    if (size < 64 || (size & (size - 1)) != 0)
        throw std::invalid_argument("SplitFFT: the size must be a power of two of at least 64");
    n = size;
    tw_re.assign(static_cast<size_t>(n), 0.0f);
    tw_im.assign(static_cast<size_t>(n), 0.0f);
    const double pi = 3.14159265358979323846;
    for (int h = 1; h < n; h *= 2)
        for (int k = 0; k < h; ++k)
        {
            const double angle = -pi * k / h;
            tw_re[static_cast<size_t>(h + k)] = static_cast<float>(std::cos(angle));
            tw_im[static_cast<size_t>(h + k)] = static_cast<float>(std::sin(angle));
        }
}

void SplitFFT::forward_half_real(const float* x, float* re, float* im) const
{
    const int h0 = n / 2;
    const __m256 zero = _mm256_setzero_ps();
    // First stage, span N/2, with the zero upper half folded in: the sum is x itself and the
    // difference is x times the twiddle, so no upper input is read.
    for (int i = 0; i < h0; i += 8)
    {
        const __m256 a = _mm256_loadu_ps(x + i);
        _mm256_storeu_ps(re + i, a);
        _mm256_storeu_ps(im + i, zero);
        _mm256_storeu_ps(re + h0 + i, _mm256_mul_ps(a, _mm256_loadu_ps(tw_re.data() + h0 + i)));
        _mm256_storeu_ps(im + h0 + i, _mm256_mul_ps(a, _mm256_loadu_ps(tw_im.data() + h0 + i)));
    }
    // Remaining stages down to span 8: top becomes a + b and bottom becomes (a - b) times the
    // twiddle.
    for (int h = h0 / 2; h >= 8; h /= 2)
        for (int g = 0; g < n; g += 2 * h)
            for (int i = 0; i < h; i += 8)
            {
                float* pr = re + g + i;
                float* pi = im + g + i;
                const __m256 ar = _mm256_loadu_ps(pr), ai = _mm256_loadu_ps(pi);
                const __m256 br = _mm256_loadu_ps(pr + h), bi = _mm256_loadu_ps(pi + h);
                const __m256 wr = _mm256_loadu_ps(tw_re.data() + h + i);
                const __m256 wi = _mm256_loadu_ps(tw_im.data() + h + i);
                const __m256 dr = _mm256_sub_ps(ar, br), di = _mm256_sub_ps(ai, bi);
                _mm256_storeu_ps(pr, _mm256_add_ps(ar, br));
                _mm256_storeu_ps(pi, _mm256_add_ps(ai, bi));
                _mm256_storeu_ps(pr + h, _mm256_fmsub_ps(dr, wr, _mm256_mul_ps(di, wi)));
                _mm256_storeu_ps(pi + h, _mm256_fmadd_ps(dr, wi, _mm256_mul_ps(di, wr)));
            }
    // Spans 4, 2 and 1 lie inside 8-element groups. The transpose puts one group in each lane so
    // the butterflies run across registers, and the results are stored without transposing back.
    for (int b = 0; b < n; b += 64)
    {
        __m256 r[8], q[8];
        for (int k = 0; k < 8; ++k)
        {
            r[k] = _mm256_loadu_ps(re + b + 8 * k);
            q[k] = _mm256_loadu_ps(im + b + 8 * k);
        }
        transpose8(r);
        transpose8(q);
        last_stages_forward(r, q);
        for (int k = 0; k < 8; ++k)
        {
            _mm256_storeu_ps(re + b + 8 * k, r[k]);
            _mm256_storeu_ps(im + b + 8 * k, q[k]);
        }
    }
}

// re and im are overwritten as work space.
void SplitFFT::inverse_real(float* re, float* im, float* out) const
{
    // The register stages are undone first and the transpose restores the layout the vector stages
    // left in forward_half_real.
    for (int b = 0; b < n; b += 64)
    {
        __m256 r[8], q[8];
        for (int k = 0; k < 8; ++k)
        {
            r[k] = _mm256_loadu_ps(re + b + 8 * k);
            q[k] = _mm256_loadu_ps(im + b + 8 * k);
        }
        last_stages_inverse(r, q);
        transpose8(r);
        transpose8(q);
        for (int k = 0; k < 8; ++k)
        {
            _mm256_storeu_ps(re + b + 8 * k, r[k]);
            _mm256_storeu_ps(im + b + 8 * k, q[k]);
        }
    }
    const int h0 = n / 2;
    // Stages from span 8 up to N/4, with the lower input times the conjugate twiddle.
    for (int h = 8; h < h0; h *= 2)
        for (int g = 0; g < n; g += 2 * h)
            for (int i = 0; i < h; i += 8)
            {
                float* pr = re + g + i;
                float* pi = im + g + i;
                const __m256 ar = _mm256_loadu_ps(pr), ai = _mm256_loadu_ps(pi);
                const __m256 br = _mm256_loadu_ps(pr + h), bi = _mm256_loadu_ps(pi + h);
                const __m256 wr = _mm256_loadu_ps(tw_re.data() + h + i);
                const __m256 wi = _mm256_loadu_ps(tw_im.data() + h + i);
                // b times the conjugate twiddle
                const __m256 cr = _mm256_fmadd_ps(br, wr, _mm256_mul_ps(bi, wi));
                const __m256 ci = _mm256_fmsub_ps(bi, wr, _mm256_mul_ps(br, wi));
                _mm256_storeu_ps(pr, _mm256_add_ps(ar, cr));
                _mm256_storeu_ps(pi, _mm256_add_ps(ai, ci));
                _mm256_storeu_ps(pr + h, _mm256_sub_ps(ar, cr));
                _mm256_storeu_ps(pi + h, _mm256_sub_ps(ai, ci));
            }
    // Last stage, span N/2: only real parts are formed, because the product of spectra of real
    // sequences transforms back to a real sequence; N real samples come out.
    for (int i = 0; i < h0; i += 8)
    {
        const __m256 ar = _mm256_loadu_ps(re + i);
        const __m256 br = _mm256_loadu_ps(re + h0 + i), bi = _mm256_loadu_ps(im + h0 + i);
        const __m256 cr = _mm256_fmadd_ps(br, _mm256_loadu_ps(tw_re.data() + h0 + i),
                                          _mm256_mul_ps(bi, _mm256_loadu_ps(tw_im.data() + h0 + i)));
        _mm256_storeu_ps(out + i, _mm256_add_ps(ar, cr));
        _mm256_storeu_ps(out + h0 + i, _mm256_sub_ps(ar, cr));
    }
}
} // namespace linear_fft
} // namespace nam
