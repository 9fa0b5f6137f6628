/*
 * Implements one WaveNet residual layer. A dilated conv of the layer input plus a 1x1 mix of the
 * condition forms z. Gated and blended modes fold z from twice bottleneck rows down to bottleneck
 * rows, and optional FiLM stages modulate named points along the way. The activated rows are added
 * to the shared head_inputs, either directly or through head1x1, and the residual output is
 * written through layer1x1 or as a plain copy of the input. The constructor picks fused paths when
 * no FiLM sits between conv and mixin. SetMaxBufferSize must run before Process, because it sizes
 * z and head_output.
 */
#include "model.h"

#include <stdexcept>
#include <string>

namespace nam::wavenet::detail
{
namespace
{
// Gated and blended modes need a second half of rows for the gate or blend input. Bottleneck 8
// under Gated gives 16 rows.
int gate_factor(GatingMode mode)
{
    return mode == GatingMode::None ? 1 : 2;
}

std::unique_ptr<FiLM> make_film(const _FiLMParams& params, int condition_size, int dim)
{
    if (!params.active)
        return nullptr;
    return std::make_unique<FiLM>(condition_size, dim, params.shift, params.groups);
}
} // namespace

// conv and input_mixin are given the same output row count so their outputs can be summed row for
// row into z.
Layer::Layer(const LayerParams& p)
    : conv(p.channels, p.bottleneck * gate_factor(p.gating_mode), p.kernel_size, 1, p.dilation, p.groups_input)
    , input_mixin(p.condition_size, p.bottleneck * gate_factor(p.gating_mode), false, p.groups_input_mixin)
    , activation(activations::Activation::get_activation(p.activation))
    , gating_mode(p.gating_mode)
    , channels(p.channels)
    , bottleneck(p.bottleneck)
{
    const int gated_rows = p.bottleneck * gate_factor(p.gating_mode);
    if (p.layer1x1.active)
        layer1x1 = std::make_unique<Conv1x1>(p.bottleneck, p.channels, true, p.layer1x1.groups);
    else
    {
        // With no layer1x1 there is no residual projection to build, and this configuration is
        // rejected unless bottleneck equals channels.
        if (p.bottleneck != p.channels)
            throw std::invalid_argument("When layer1x1.active is false, bottleneck (" + std::to_string(p.bottleneck) +
                                        ") must equal channels (" + std::to_string(p.channels) + ")");
        if (p.layer1x1_post_film.active)
            throw std::invalid_argument("layer1x1_post_film cannot be active when layer1x1 is not active");
    }
    if (p.head1x1.active)
        head1x1 = std::make_unique<Conv1x1>(p.bottleneck, p.head1x1.out_channels, true, p.head1x1.groups);
    else if (p.head1x1_post_film.active)
        throw std::invalid_argument("Do not use post-head 1x1 FiLM if there is no head 1x1");
    // With no gating and no head1x1, z has exactly bottleneck rows, so z itself can be added to
    // head_inputs and the copy into head_output is skipped.
    head_is_z = p.gating_mode == GatingMode::None && !head1x1;
    if (!activation)
        throw std::runtime_error("Unsupported activation for a WaveNet layer");
    // Only Gated and Blended build a wrapper that combines the primary and secondary activations.
    // None applies activation alone.
    if (p.gating_mode == GatingMode::Gated)
        gating_activation = std::make_unique<gating_activations::GatingActivation>(
            activation, activations::Activation::get_activation(p.secondary_activation), p.bottleneck);
    else if (p.gating_mode == GatingMode::Blended)
        blending_activation = std::make_unique<gating_activations::BlendingActivation>(
            activation, activations::Activation::get_activation(p.secondary_activation), p.bottleneck);

    // Each FiLM is sized to the rows it modulates: the conv's input channels, the gated rows after
    // conv or mixin, condition_size for the mixin's input, and bottleneck after activation.
    conv_pre_film = make_film(p.conv_pre_film, p.condition_size, p.channels);
    conv_post_film = make_film(p.conv_post_film, p.condition_size, gated_rows);
    input_mixin_pre_film = make_film(p.input_mixin_pre_film, p.condition_size, p.condition_size);
    input_mixin_post_film = make_film(p.input_mixin_post_film, p.condition_size, gated_rows);
    activation_pre_film = make_film(p.activation_pre_film, p.condition_size, gated_rows);
    activation_post_film = make_film(p.activation_post_film, p.condition_size, p.bottleneck);
    if (layer1x1)
        layer1x1_post_film = make_film(p.layer1x1_post_film, p.condition_size, p.channels);
    if (head1x1)
        head1x1_post_film = make_film(p.head1x1_post_film, p.condition_size, p.head1x1.out_channels);

    // Fusing requires that nothing modulates the conv output or the mixin and that the mixin is
    // not depthwise. Under those conditions the conv writes conv plus mixin straight into z in one
    // pass.
    fused_input = !conv_post_film && !input_mixin_pre_film && !input_mixin_post_film && !input_mixin.is_depthwise_();
    // The fused pass hands conv the input mixin as its one extra product.
    conv.set_max_extra_terms(fused_input ? 1 : 0);
    // This also requires z to be the head contribution, no activation FiLMs, and an
    // ActivationFastTanh activation. Then the tanh and the head accumulation run as one pass.
    fused_activation = fused_input && head_is_z && !activation_pre_film &&
                       !activation_post_film && dynamic_cast<activations::ActivationFastTanh*>(activation.get()) != nullptr;
}

// The read order (conv, mixin, layer1x1, head1x1, then the FiLMs in the listed order) fixes the
// layout of the weight stream. Absent parts consume no weights.
void Layer::set_weights_(WeightIterator& weights, WeightIterator end)
{
    conv.set_weights_(weights, end);
    input_mixin.set_weights_(weights, end);
    if (layer1x1)
        layer1x1->set_weights_(weights, end);
    if (head1x1)
        head1x1->set_weights_(weights, end);
    for (FiLM* film : {conv_pre_film.get(), conv_post_film.get(), input_mixin_pre_film.get(),
                       input_mixin_post_film.get(), activation_pre_film.get(), activation_post_film.get(),
                       layer1x1_post_film.get(), head1x1_post_film.get()})
        if (film != nullptr)
            film->set_weights_(weights, end);
}

void Layer::SetMaxBufferSize(int max_buffer_size)
{
    conv.SetMaxBufferSize(max_buffer_size);
    input_mixin.SetMaxBufferSize(max_buffer_size);
    if (layer1x1)
        layer1x1->SetMaxBufferSize(max_buffer_size);
    if (head1x1)
        head1x1->SetMaxBufferSize(max_buffer_size);
    for (FiLM* film : {conv_pre_film.get(), conv_post_film.get(), input_mixin_pre_film.get(),
                       input_mixin_post_film.get(), activation_pre_film.get(), activation_post_film.get(),
                       layer1x1_post_film.get(), head1x1_post_film.get()})
        if (film != nullptr)
            film->SetMaxBufferSize(max_buffer_size);
    // z holds every pre-activation row (bottleneck times the gate factor). head_output falls back
    // to bottleneck rows when there is no head1x1.
    z.setZero(conv.get_out_channels(), max_buffer_size);
    head_output.setZero(head1x1 ? head1x1->get_out_channels() : bottleneck, max_buffer_size);
}

// Exposes the conv's own input buffer so the previous stage can write this layer's input straight
// into it. It returns null when a pre-conv FiLM must transform the input first, when the kernel
// size is 0, or when the conv's input width differs from channels; the caller then uses a scratch
// buffer.
float* Layer::InputSlot(int num_frames)
{
    if (conv_pre_film || conv.get_kernel_size() == 0 || conv.get_in_channels() != channels)
        return nullptr;
    return conv.InputSlot(num_frames);
}

void Layer::Process(const Eigen::Ref<const Eigen::MatrixXf>& input, const Eigen::Ref<const Eigen::MatrixXf>& condition,
                    Eigen::MatrixXf& head_inputs, float* out, long out_stride, int num_frames)
{
    const int n = num_frames;
    if (conv_pre_film)
        conv_pre_film->Process(input, condition, n);
    // conv_input refers either to the FiLM's output or to the caller's input, without copying.
    const Eigen::Ref<const Eigen::MatrixXf> conv_input =
        conv_pre_film ? Eigen::Ref<const Eigen::MatrixXf>(conv_pre_film->GetOutput()) : input;

    // Fused path: the conv adds the mixin term into z, then the fast tanh and the head
    // accumulation run over z and head_inputs as one flat run of rows times n floats. It returns
    // early, skipping the general gating and head steps.
    if (fused_activation)
    {
        const kernels::ProductTerm mixin = input_mixin.Term(condition.data(), condition.outerStride());
        conv.ProcessInto(conv_input, n, z.data(), z.rows(), &mixin, 1);
        // z and the head inputs have the same rows: n whole columns are one run of each
        activations::fast_tanh_and_add(z.data(), head_inputs.data(), z.rows() * static_cast<long>(n));
        finish_residual(input, condition, out, out_stride, n);
        return;
    }
    if (fused_input)
    {
        const kernels::ProductTerm mixin = input_mixin.Term(condition.data(), condition.outerStride());
        conv.ProcessInto(conv_input, n, z.data(), z.rows(), &mixin, 1);
    }
    else
    {
        conv.Process(conv_input, n);
        if (conv_post_film)
            conv_post_film->Process_(conv.GetOutput().leftCols(n), condition, n);
        if (input_mixin_pre_film)
        {
            // The pre-FiLM modulates the condition by the condition itself, and the mixin then
            // reads the FiLM's output instead of the raw condition.
            input_mixin_pre_film->Process(condition, condition, n);
            input_mixin.process_(input_mixin_pre_film->GetOutput(), n);
        }
        else
            input_mixin.process_(condition, n);
        if (input_mixin_post_film)
            input_mixin_post_film->Process_(input_mixin.GetOutput().leftCols(n), condition, n);
        // Non-fused path: z is assembled from the two separately computed (and possibly
        // FiLM-modulated) products.
        z.leftCols(n).noalias() = conv.GetOutput().leftCols(n) + input_mixin.GetOutput().leftCols(n);
    }

    if (activation_pre_film)
        activation_pre_film->Process_(z.leftCols(n), condition, n);
    switch (gating_mode)
    {
    case GatingMode::None: activation->apply(z.leftCols(n)); break;
    // Gating reads all 2 × bottleneck rows of z and leaves its result in the top bottleneck rows.
    // Later steps read only those rows.
    case GatingMode::Gated: gating_activation->apply(z.leftCols(n), z.topLeftCorner(bottleneck, n)); break;
    case GatingMode::Blended: blending_activation->apply(z.leftCols(n), z.topLeftCorner(bottleneck, n)); break;
    }
    if (activation_post_film)
        activation_post_film->Process_(z.topLeftCorner(bottleneck, n), condition, n);
    const auto activated = z.topLeftCorner(bottleneck, n);

    if (head1x1)
    {
        head1x1->ProcessInto(activated, n, head_output.data(), head_output.rows());
        if (head1x1_post_film)
            head1x1_post_film->Process_(head_output.leftCols(n), condition, n);
    }
    else if (gating_mode != GatingMode::None)
        head_output.leftCols(n) = activated;
    // whole columns: one contiguous pass
    head_inputs.leftCols(n) += (head_is_z ? z : head_output).leftCols(n);

    finish_residual(input, condition, out, out_stride, n);
}

// Writes this layer's residual output through a strided map into the caller's buffer, which is
// usually the next layer's input slot.
void Layer::finish_residual(const Eigen::Ref<const Eigen::MatrixXf>& input,
                            const Eigen::Ref<const Eigen::MatrixXf>& condition, float* out, long out_stride, int n)
{
    const auto activated = z.topLeftCorner(bottleneck, n);
    Eigen::Map<Eigen::MatrixXf, 0, Eigen::OuterStride<>> output(out, channels, n, Eigen::OuterStride<>(out_stride));
    if (layer1x1)
    {
        // With a post-FiLM, the projection must be materialised, modulated, and only then added to
        // the input. Without one, ProcessInto receives the input as a second source and writes the
        // finished residual in one call.
        if (layer1x1_post_film)
        {
            layer1x1->process_(activated, n);
            layer1x1_post_film->Process_(layer1x1->GetOutput().leftCols(n), condition, n);
            output.noalias() = input.leftCols(n) + layer1x1->GetOutput().leftCols(n);
        }
        else
            layer1x1->ProcessInto(activated, n, out, out_stride, input.data(), input.outerStride());
    }
    else
        output = input.leftCols(n);
}
} // namespace nam::wavenet::detail
