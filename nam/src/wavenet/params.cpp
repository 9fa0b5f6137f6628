/*
 * Turns gating mode names into the enum and builds the layer parameter records. LayerArrayParams
 * holds per-layer vectors (kernel sizes, dilations, activations, gating modes, secondary
 * activations) next to settings that every layer in the array shares. Its constructor checks that
 * those vectors agree in length. layer(i) then builds one LayerParams from the shared settings and
 * the i-th entry of each vector, so a LayerArrayParams that constructed without throwing is what
 * makes layer(i) valid for i below num_layers().
 */
#include "params.h"

#include <stdexcept>
#include <string>

namespace nam::wavenet
{
// Matching is exact and case-sensitive: "Gated", an empty string or any other text reaches the
// throw, and the message carries the rejected value.
GatingMode gating_mode_from_string(const std::string& name)
{
    if (name == "none")
        return GatingMode::None;
    if (name == "gated")
        return GatingMode::Gated;
    if (name == "blended")
        return GatingMode::Blended;
    throw std::runtime_error("Invalid gating_mode: " + name);
}

// Stores every argument unchanged and checks nothing, so a LayerParams is only as consistent as
// the values its caller passes in.
LayerParams::LayerParams(int condition_size_, int channels_, int bottleneck_, int kernel_size_, int dilation_,
                         activations::ActivationConfig activation_, GatingMode gating_mode_, int groups_input_,
                         int groups_input_mixin_, Layer1x1Params layer1x1_, Head1x1Params head1x1_,
                         activations::ActivationConfig secondary_activation_, _FiLMParams conv_pre_film_,
                         _FiLMParams conv_post_film_, _FiLMParams input_mixin_pre_film_,
                         _FiLMParams input_mixin_post_film_, _FiLMParams activation_pre_film_,
                         _FiLMParams activation_post_film_, _FiLMParams layer1x1_post_film_,
                         _FiLMParams head1x1_post_film_)
    : condition_size(condition_size_)
    , channels(channels_)
    , bottleneck(bottleneck_)
    , kernel_size(kernel_size_)
    , dilation(dilation_)
    , activation(std::move(activation_))
    , gating_mode(gating_mode_)
    , groups_input(groups_input_)
    , groups_input_mixin(groups_input_mixin_)
    , layer1x1(layer1x1_)
    , head1x1(head1x1_)
    , secondary_activation(std::move(secondary_activation_))
    , conv_pre_film(conv_pre_film_)
    , conv_post_film(conv_post_film_)
    , input_mixin_pre_film(input_mixin_pre_film_)
    , input_mixin_post_film(input_mixin_post_film_)
    , activation_pre_film(activation_pre_film_)
    , activation_post_film(activation_post_film_)
    , layer1x1_post_film(layer1x1_post_film_)
    , head1x1_post_film(head1x1_post_film_)
{
}

// The vector arguments are rvalue references that are moved into the fields, so callers must pass
// temporaries or std::move their vectors.
LayerArrayParams::LayerArrayParams(
    int input_size_, int condition_size_, int head_size_, int head_kernel_size_, int channels_, int bottleneck_,
    std::vector<int>&& kernel_sizes_, std::vector<int>&& dilations_,
    std::vector<activations::ActivationConfig>&& activation_configs_, std::vector<GatingMode>&& gating_modes_,
    bool head_bias_, int groups_input_, int groups_input_mixin_, Layer1x1Params layer1x1_, Head1x1Params head1x1_,
    std::vector<activations::ActivationConfig>&& secondary_activation_configs_, _FiLMParams conv_pre_film_,
    _FiLMParams conv_post_film_, _FiLMParams input_mixin_pre_film_, _FiLMParams input_mixin_post_film_,
    _FiLMParams activation_pre_film_, _FiLMParams activation_post_film_, _FiLMParams layer1x1_post_film_,
    _FiLMParams head1x1_post_film_)
    : input_size(input_size_)
    , condition_size(condition_size_)
    , head_size(head_size_)
    , head_kernel_size(head_kernel_size_)
    , channels(channels_)
    , bottleneck(bottleneck_)
    , kernel_sizes(std::move(kernel_sizes_))
    , dilations(std::move(dilations_))
    , activation_configs(std::move(activation_configs_))
    , gating_modes(std::move(gating_modes_))
    , head_bias(head_bias_)
    , groups_input(groups_input_)
    , groups_input_mixin(groups_input_mixin_)
    , layer1x1(layer1x1_)
    , head1x1(head1x1_)
    , secondary_activation_configs(std::move(secondary_activation_configs_))
    , conv_pre_film(conv_pre_film_)
    , conv_post_film(conv_post_film_)
    , input_mixin_pre_film(input_mixin_pre_film_)
    , input_mixin_post_film(input_mixin_post_film_)
    , activation_pre_film(activation_pre_film_)
    , activation_post_film(activation_post_film_)
    , layer1x1_post_film(layer1x1_post_film_)
    , head1x1_post_film(head1x1_post_film_)
{
    // Helper that turns a vector's length into text for the error messages below.
    const auto size = [](const auto& v) { return std::to_string(v.size()); };
    if (head_kernel_size < 1)
        throw std::invalid_argument("LayerArrayParams: head_kernel_size must be >= 1");
    // Because every other per-layer vector must match this one in length, a passing constructor
    // leaves num_layers() at one or more.
    if (kernel_sizes.empty())
        throw std::invalid_argument("LayerArrayParams: kernel_sizes must not be empty");
    // dilations is the reference length because num_layers() reads it; every per-layer vector must
    // match it so layer(i) can index them all with the same i. Example: three kernel sizes and two
    // dilations throw "dilations size (2) must match kernel_sizes size (3)".
    if (dilations.size() != kernel_sizes.size())
        throw std::invalid_argument("LayerArrayParams: dilations size (" + size(dilations) +
                                    ") must match kernel_sizes size (" + size(kernel_sizes) + ")");
    if (dilations.size() != activation_configs.size())
        throw std::invalid_argument("LayerArrayParams: dilations size (" + size(dilations) +
                                    ") must match activation_configs size (" + size(activation_configs) + ")");
    if (dilations.size() != gating_modes.size())
        throw std::invalid_argument("LayerArrayParams: dilations size (" + size(dilations) +
                                    ") must match gating_modes size (" + size(gating_modes) + ")");
    // The checks run in this order, so when several vectors mismatch, only the first mismatch is
    // reported.
    if (dilations.size() != secondary_activation_configs.size())
        throw std::invalid_argument("LayerArrayParams: dilations size (" + size(dilations) +
                                    ") must match secondary_activation_configs size (" +
                                    size(secondary_activation_configs) + ")");
}

// There is no bounds check: i must be below num_layers(), since each vector is indexed with
// operator[].
LayerParams LayerArrayParams::layer(size_t i) const
{
    // Only kernel size, dilation, activation, gating mode and secondary activation vary per layer.
    // input_size, head_size, head_kernel_size and head_bias belong to the array and are not
    // passed.
    return LayerParams(condition_size, channels, bottleneck, kernel_sizes[i], dilations[i], activation_configs[i],
                       gating_modes[i], groups_input, groups_input_mixin, layer1x1, head1x1,
                       secondary_activation_configs[i], conv_pre_film, conv_post_film, input_mixin_pre_film,
                       input_mixin_post_film, activation_pre_film, activation_post_film, layer1x1_post_film,
                       head1x1_post_film);
}
} // namespace nam::wavenet
