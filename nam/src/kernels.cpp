/*
 * Computes out = addend + bias + the sum of several weight-matrix-times-input products, on
 * column-major float data, with AVX2 fused multiply-adds. accumulate_products cuts the rows into
 * panels of at most 16, which is one or two 8-lane vectors, the last one masked when the panel is
 * not a multiple of 8. panel_frames cuts the frames into tiles whose width is fixed at compile
 * time. tile keeps a whole tile's sums in registers while it walks every term's full depth, and
 * stores each sum once.
 */
#include "kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cassert>

namespace nam::kernels
{
namespace
{
// Where a panel starts and how its last vector is masked; both are the same for every tile of the
// panel.
struct Panel
{
    int row0;      // first row of the panel
    int rows;      // leading dimension of the weights
    __m256i mask;  // lanes of the last vector that exist
};

// Masked lanes load as zero and their memory is not read, so a partial last vector may reach past
// the final row of bias, weights or addend.
template <bool Masked>
inline __m256 load(const float* p, __m256i mask)
{
    if constexpr (Masked)
        return _mm256_maskload_ps(p, mask);
    else
        return _mm256_loadu_ps(p);
}

template <bool Masked>
inline void store(float* p, __m256i mask, __m256 v)
{
    if constexpr (Masked)
        _mm256_maskstore_ps(p, mask, v);
    else
        _mm256_storeu_ps(p, v);
}

// Frames per tile: enough independent accumulators to keep both FMA ports busy
// (FMA latency 4, two issued per cycle) within the 16 vector registers.
template <int NV>
struct FramesPerTile
{
    // NV = 1 gives 8 accumulators and NV = 2 gives 6 x 2 = 12; adding NV weight vectors and one
    // broadcast uses 10 and 15 of the 16 registers.
    static constexpr int value = NV == 1 ? 8 : 6;
};

// One tile: NV vectors of 8 rows (the last one masked when Masked) by NC frames.
template <int NV, int NC, bool Masked>
inline void tile(float* out, long out_stride, const Panel& panel, const float* bias, const float* addend,
                 long addend_stride, const ProductTerm* terms, int num_terms, long frame0)
{
    // acc[c][v] holds rows row0 + 8v to row0 + 8v + 7 of frame frame0 + c. It starts as bias plus
    // addend, so a tile reads all of its addend cells before it stores any, which is what lets out
    // share memory with addend.
    __m256 acc[NC][NV];
#pragma GCC unroll 16
    for (int c = 0; c < NC; ++c)
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v)
        {
            const bool masked = Masked && v == NV - 1;
            const int row = panel.row0 + 8 * v;
            __m256 init = _mm256_setzero_ps();
            if (bias != nullptr)
                init = masked ? load<true>(bias + row, panel.mask) : load<false>(bias + row, panel.mask);
            if (addend != nullptr)
            {
                const float* a = addend + (frame0 + c) * addend_stride + row;
                init = _mm256_add_ps(init, masked ? load<true>(a, panel.mask) : load<false>(a, panel.mask));
            }
            acc[c][v] = init;
        }
    for (int t = 0; t < num_terms; ++t)
    {
        const ProductTerm& term = terms[t];
        if (term.depth == 0)
            continue; // adds nothing, and an empty matrix's pointers may be null
        // w moves one weight column (rows floats) per depth index, starting at the panel's first
        // row. x moves down column frame0 of the input, and x + c * stride is the same depth in
        // frame frame0 + c.
        const float* w = term.weights + panel.row0;
        const float* x = term.input + frame0 * term.input_stride;
        const long stride = term.input_stride;
        const int depth = term.depth;
        const long w_step = panel.rows;
        for (int i = 0; i < depth; ++i, w += w_step, ++x)
        {
            __m256 wv[NV];
#pragma GCC unroll 4
            for (int v = 0; v < NV; ++v)
                wv[v] = (Masked && v == NV - 1) ? load<true>(w + 8 * v, panel.mask) : load<false>(w + 8 * v, panel.mask);
#pragma GCC unroll 16
            for (int c = 0; c < NC; ++c)
            {
                const __m256 xb = _mm256_broadcast_ss(x + c * stride);
#pragma GCC unroll 4
                for (int v = 0; v < NV; ++v)
                    acc[c][v] = _mm256_fmadd_ps(wv[v], xb, acc[c][v]);
            }
        }
    }
#pragma GCC unroll 16
    for (int c = 0; c < NC; ++c)
#pragma GCC unroll 4
        for (int v = 0; v < NV; ++v)
        {
            float* o = out + (frame0 + c) * out_stride + panel.row0 + 8 * v;
            if (Masked && v == NV - 1)
                store<true>(o, panel.mask, acc[c][v]);
            else
                store<false>(o, panel.mask, acc[c][v]);
        }
}

// Turns the runtime count of leftover frames, 1 to FramesPerTile - 1, into a compile-time tile
// width by recursing on R. With NV = 2 and 2 frames left, R = 1 passes on and R = 2 runs tile<2,
// 2, Masked>.
template <int NV, bool Masked, int R = 1>
inline void remainder_tile(int remaining, float* out, long out_stride, const Panel& panel, const float* bias,
                           const float* addend, long addend_stride, const ProductTerm* terms, int num_terms, long frame0)
{
    if constexpr (R < FramesPerTile<NV>::value)
    {
        if (remaining == R)
            tile<NV, R, Masked>(out, out_stride, panel, bias, addend, addend_stride, terms, num_terms, frame0);
        else
            remainder_tile<NV, Masked, R + 1>(remaining, out, out_stride, panel, bias, addend, addend_stride, terms,
                                              num_terms, frame0);
    }
}

// With NV = 2 (6 frames per tile) and 20 frames, full tiles start at 0, 6 and 12, and frames 18
// and 19 form one 2-frame tile.
template <int NV, bool Masked>
void panel_frames(float* out, long out_stride, const Panel& panel, int num_frames, const float* bias,
                  const float* addend, long addend_stride, const ProductTerm* terms, int num_terms)
{
    constexpr int kFrames = FramesPerTile<NV>::value;
    long j = 0;
    for (; j + kFrames <= num_frames; j += kFrames)
        tile<NV, kFrames, Masked>(out, out_stride, panel, bias, addend, addend_stride, terms, num_terms, j);
    if (j < num_frames)
        remainder_tile<NV, Masked>(static_cast<int>(num_frames - j), out, out_stride, panel, bias, addend,
                                   addend_stride, terms, num_terms, j);
}
} // namespace

void accumulate_products(float* out, long out_stride, int rows, int num_frames, const float* bias,
                         const float* addend, long addend_stride, const ProductTerm* terms, int num_terms)
{
    assert(num_frames >= 0 && rows >= 0 && num_terms >= 0);
    assert(num_terms == 0 || terms != nullptr);
    if (num_frames == 0 || rows == 0)
        return;
    int row0 = 0;
    while (row0 < rows)
    {
        const int remaining = rows - row0;
        // rows = 20 gives a 16-row panel of two whole vectors, then a 4-row panel of one vector
        // with lanes 0 to 3 enabled; rows = 13 gives a single panel whose second vector has 5
        // lanes.
        const int panel_rows = std::min(remaining, 16);
        const int vectors = (panel_rows + 7) / 8;
        const int tail = panel_rows - 8 * (vectors - 1); // rows used in the last vector, 1..8
        // A lane is enabled when the top bit of its mask word is set, hence -1; the aligned
        // 256-bit load below needs alignas(32).
        alignas(32) int lanes[8];
        for (int l = 0; l < 8; ++l)
            lanes[l] = l < tail ? -1 : 0;
        Panel panel{row0, rows, _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes))};
        const bool masked = tail != 8;
        if (vectors == 2)
        {
            if (masked)
                panel_frames<2, true>(out, out_stride, panel, num_frames, bias, addend, addend_stride, terms, num_terms);
            else
                panel_frames<2, false>(out, out_stride, panel, num_frames, bias, addend, addend_stride, terms, num_terms);
        }
        else
        {
            if (masked)
                panel_frames<1, true>(out, out_stride, panel, num_frames, bias, addend, addend_stride, terms, num_terms);
            else
                panel_frames<1, false>(out, out_stride, panel, num_frames, bias, addend, addend_stride, terms, num_terms);
        }
        row0 += panel_rows;
    }
}
} // namespace nam::kernels
