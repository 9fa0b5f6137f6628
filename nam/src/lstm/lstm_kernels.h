// Fixed-size LSTM cell steps for the common shapes, with the engine's fast tanh.
//
// Weights of such a cell are kept column by column (the input columns, then the
// hidden ones), each column 4 * padded_hidden(H) rows long: the input, forget,
// candidate and output gates each take a block of padded_hidden(H) rows, the rows
// past H are zero. The rows and biases of the input, forget and output gates are
// kept halved, as their sigmoids take half the gate value. The hidden and cell
// state are padded_hidden(H) long and their entries past H stay zero. Each gate
// value is accumulated in the same order as the general path (bias, input
// columns, hidden columns, one fused multiply-add each), and halving every term
// halves each rounded sum exactly, so both give the same gates.
#pragma once

#include "fast_tanh_avx.h"

#include <immintrin.h>

#include <cmath>

namespace nam::lstm::kernels
{
constexpr int padded_hidden(int hidden_size)
{
    return (hidden_size + 7) / 8 * 8;
}

// The engine's one eight-lane fast tanh.
using activations::fast_tanh8;

// The sigmoid 0.5 * (fast tanh(0.5 * x) + 1) of x, given half_x = 0.5 * x. The
// halving is exact, so the fused form rounds as the sum followed by the halving.
inline __m256 fast_sigmoid_of_half8(__m256 half_x)
{
    const __m256 half = _mm256_set1_ps(0.5f);
    return _mm256_fmadd_ps(fast_tanh8(half_x), half, half);
}

// Gates and new state for N vectors of hidden units starting at vector V0; the
// new hidden values go to h_new, the state in h is only read.
template <int I, int H, int V0, int N>
inline void cell_group(const float* columns, const float* bias, const float* x, const float* h, float* c,
                       __m256* h_new)
{
    constexpr int P = padded_hidden(H);
    constexpr int R = 4 * P;
    __m256 acc[4][N];
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q)
#pragma GCC unroll 2
        for (int k = 0; k < N; ++k)
            acc[q][k] = _mm256_loadu_ps(bias + q * P + (V0 + k) * 8);
#pragma GCC unroll 64
    for (int j = 0; j < I + H; ++j)
    {
        const __m256 value = _mm256_broadcast_ss(j < I ? x + j : h + (j - I));
        const float* column = columns + j * R + V0 * 8;
#pragma GCC unroll 4
        for (int q = 0; q < 4; ++q)
#pragma GCC unroll 2
            for (int k = 0; k < N; ++k)
                acc[q][k] = _mm256_fmadd_ps(_mm256_loadu_ps(column + q * P + k * 8), value, acc[q][k]);
    }
#pragma GCC unroll 2
    for (int k = 0; k < N; ++k)
    {
        const __m256 i = fast_sigmoid_of_half8(acc[0][k]);
        const __m256 f = fast_sigmoid_of_half8(acc[1][k]);
        const __m256 g = fast_tanh8(acc[2][k]);
        const __m256 o = fast_sigmoid_of_half8(acc[3][k]);
        float* cell = c + (V0 + k) * 8;
        const __m256 next_c = _mm256_add_ps(_mm256_mul_ps(f, _mm256_loadu_ps(cell)), _mm256_mul_ps(i, g));
        _mm256_storeu_ps(cell, next_c);
        h_new[V0 + k] = _mm256_mul_ps(o, fast_tanh8(next_c));
    }
}

// One step: x holds I inputs, h and c the padded state, both updated.
template <int I, int H>
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline void cell_step(const float* columns, const float* bias, const float* x, float* h, float* c)
{
    constexpr int V = padded_hidden(H) / 8;
    // Eight accumulators at a time: all four gates of two vectors of hidden units.
    __m256 h_new[V];
    cell_group<I, H, 0, (V < 2 ? V : 2)>(columns, bias, x, h, c, h_new);
    if constexpr (V > 2)
        cell_group<I, H, 2, (V - 2 < 2 ? V - 2 : 2)>(columns, bias, x, h, c, h_new);
    if constexpr (V > 4)
        cell_group<I, H, 4, (V - 4 < 2 ? V - 4 : 2)>(columns, bias, x, h, c, h_new);
    if constexpr (V > 6)
        cell_group<I, H, 6, (V - 6 < 2 ? V - 6 : 2)>(columns, bias, x, h, c, h_new);
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v)
        _mm256_storeu_ps(h + v * 8, h_new[v]);
}

using CellStep = void (*)(const float* columns, const float* bias, const float* x, float* h, float* c);

// A model of one cell with input size 1 and one output channel, over a block:
// out[t] = head_weight . h + head_bias after the step on in[t].
template <int H>
void run_one_cell(const float* columns, const float* bias, const float* head_weight, float head_bias, const float* in,
                  float* out, int frames, float* h, float* c)
{
    for (int t = 0; t < frames; ++t)
    {
        cell_step<1, H>(columns, bias, in + t, h, c);
        float sum = head_bias;
#pragma GCC unroll 32
        for (int k = 0; k < H; ++k)
            sum = std::fma(head_weight[k], h[k], sum);
        out[t] = sum;
    }
}

using OneCellRun = void (*)(const float* columns, const float* bias, const float* head_weight, float head_bias,
                            const float* in, float* out, int frames, float* h, float* c);

// The fixed-size step for a cell of this shape, or null when there is none.
CellStep find_cell_step(int input_size, int hidden_size);
// The fixed-size block run for a one-cell model of this hidden size (input size 1), or null.
OneCellRun find_one_cell_run(int hidden_size);
} // namespace nam::lstm::kernels
