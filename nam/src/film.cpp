/*
 * Modulates a signal feature by feature: a 1x1 of the condition gives a scale, and a shift when
 * shift is on, which then multiplies x and is optionally added to it. Process writes into the
 * member output and Process_ works in place. SetMaxBufferSize must come first, and num_frames may
 * not exceed the size it was given.
 */
#include "film.h"

namespace nam
{
// With shift on, the 1x1 yields 2*input_dim rows, scale on top and shift below, and it always has
// a bias.
FiLM::FiLM(int condition_size, int input_dim_, bool shift_, int groups)
    : film(condition_size, shift_ ? 2 * input_dim_ : input_dim_, true, groups)
    , input_dim(input_dim_)
    , shift(shift_)
{
}

void FiLM::SetMaxBufferSize(int max_buffer_size)
{
    film.SetMaxBufferSize(max_buffer_size);
    // Only leftCols(num_frames) is written per call, so columns past num_frames keep older values.
    output.setZero(input_dim, max_buffer_size);
}

void FiLM::Process(const Eigen::Ref<const Eigen::MatrixXf>& x, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                   int num_frames)
{
    film.process_(condition, num_frames);
    const auto& s = film.GetOutput();
    auto target = output.leftCols(num_frames);
    if (shift)
        target.array() = x.leftCols(num_frames).array() * s.topLeftCorner(input_dim, num_frames).array() +
                         s.block(input_dim, 0, input_dim, num_frames).array();
    else
        target.array() = x.leftCols(num_frames).array() * s.topLeftCorner(input_dim, num_frames).array();
}
void FiLM::Process_(Eigen::Ref<Eigen::MatrixXf> x, const Eigen::Ref<const Eigen::MatrixXf>& condition, int num_frames)
{
    film.process_(condition, num_frames);
    const auto& s = film.GetOutput();
    auto target = x.leftCols(num_frames);
    if (shift)
        target.array() = target.array() * s.topLeftCorner(input_dim, num_frames).array() +
                         s.block(input_dim, 0, input_dim, num_frames).array();
    else
        target.array() *= s.topLeftCorner(input_dim, num_frames).array();
}
} // namespace nam
