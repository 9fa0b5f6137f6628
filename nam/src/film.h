// Feature-wise modulation of a D-channel signal by the conditioning signal:
// x * scale, or x * scale + shift, where a 1x1 of the condition gives scale
// (rows 0..D-1) and shift (rows D..2D-1).
#pragma once

#include "conv1x1.h"

#include <Eigen/Dense>

namespace nam
{
class FiLM
{
public:
    FiLM(int condition_size, int input_dim, bool shift, int groups);

    void set_weights_(WeightIterator& weights, WeightIterator end) { film.set_weights_(weights, end); }
    void SetMaxBufferSize(int max_buffer_size);
    // Writes the modulated x to GetOutput().
    void Process(const Eigen::Ref<const Eigen::MatrixXf>& x, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                 int num_frames);
    // Modulates x in place.
    void Process_(Eigen::Ref<Eigen::MatrixXf> x, const Eigen::Ref<const Eigen::MatrixXf>& condition, int num_frames);
    const Eigen::MatrixXf& GetOutput() const { return output; }
    int get_input_dim() const { return input_dim; }
    bool get_shift() const { return shift; }

private:
    Conv1x1 film;
    Eigen::MatrixXf output;
    int input_dim;
    bool shift;
};
} // namespace nam
