// The dense product kernel behind every convolution and 1x1 of the engine:
//   out[:, j] = addend[:, j] + bias + sum over terms t of W_t * x_t[:, j]
// for j < num_frames. Matrices are column-major; W_t is rows x depth_t with
// leading dimension rows. out may be the same memory as addend (same leading
// dimension), but must not overlap any x_t.
#pragma once

namespace nam::kernels
{
struct ProductTerm
{
    const float* weights; // rows x depth, column-major
    int depth;
    const float* input; // depth x num_frames, column stride input_stride
    long input_stride;
};

void accumulate_products(float* out, long out_stride, int rows, int num_frames, const float* bias,
                         const float* addend, long addend_stride, const ProductTerm* terms, int num_terms);
} // namespace nam::kernels
