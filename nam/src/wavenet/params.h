// The parameter types a WaveNet configuration is parsed into.
#pragma once

#include "activations.h"

#include <vector>

namespace nam::wavenet
{
// Read from the strings "none", "gated" and "blended" by gating_mode_from_string.
enum class GatingMode
{
    None = 0,
    // Gated and Blended make a layer's convolution and input mixin produce twice the bottleneck
    // rows; the slimmable weight slicing uses a factor of 2 for them and 1 for None.
    Gated = 1,
    Blended = 2
};

GatingMode gating_mode_from_string(const std::string& name);

// With active false, the slicing code reads no layer 1x1 weights and no layer1x1 FiLM weights.
struct Layer1x1Params
{
    bool active = true;
    int groups = 1;
};

// Off by default. When it is active, a layer's head contribution is out_channels wide; otherwise
// it is bottleneck wide.
struct Head1x1Params
{
    bool active = false;
    int out_channels = 0;
    int groups = 1;
};

// When shift is set, a FiLM reads two conditioning output rows per target channel instead of one.
struct _FiLMParams
{
    bool active = false;
    bool shift = false;
    int groups = 1;
};

// The post-stack head.
struct HeadParams
{
    int in_channels = 0;
    int channels = 0;
    int out_channels = 0;
    std::vector<int> kernel_sizes;
    activations::ActivationConfig activation;
};

// One layer's full settings, as produced by LayerArrayParams::layer.
struct LayerParams
{
    LayerParams(int condition_size, int channels, int bottleneck, int kernel_size, int dilation,
                activations::ActivationConfig activation, GatingMode gating_mode, int groups_input,
                int groups_input_mixin, Layer1x1Params layer1x1, Head1x1Params head1x1,
                activations::ActivationConfig secondary_activation, _FiLMParams conv_pre_film,
                _FiLMParams conv_post_film, _FiLMParams input_mixin_pre_film, _FiLMParams input_mixin_post_film,
                _FiLMParams activation_pre_film, _FiLMParams activation_post_film, _FiLMParams layer1x1_post_film,
                _FiLMParams head1x1_post_film);

    int condition_size;
    int channels;
    int bottleneck;
    int kernel_size;
    int dilation;
    activations::ActivationConfig activation;
    GatingMode gating_mode;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    activations::ActivationConfig secondary_activation;
    _FiLMParams conv_pre_film;
    _FiLMParams conv_post_film;
    _FiLMParams input_mixin_pre_film;
    _FiLMParams input_mixin_post_film;
    _FiLMParams activation_pre_film;
    _FiLMParams activation_post_film;
    _FiLMParams layer1x1_post_film;
    _FiLMParams head1x1_post_film;
};

struct LayerArrayParams
{
    LayerArrayParams(int input_size, int condition_size, int head_size, int head_kernel_size, int channels,
                     int bottleneck, std::vector<int>&& kernel_sizes, std::vector<int>&& dilations,
                     std::vector<activations::ActivationConfig>&& activation_configs,
                     std::vector<GatingMode>&& gating_modes, bool head_bias, int groups_input, int groups_input_mixin,
                     Layer1x1Params layer1x1, Head1x1Params head1x1,
                     std::vector<activations::ActivationConfig>&& secondary_activation_configs,
                     _FiLMParams conv_pre_film, _FiLMParams conv_post_film, _FiLMParams input_mixin_pre_film,
                     _FiLMParams input_mixin_post_film, _FiLMParams activation_pre_film,
                     _FiLMParams activation_post_film, _FiLMParams layer1x1_post_film, _FiLMParams head1x1_post_film);

    // The parameters of layer i.
    LayerParams layer(size_t i) const;
    // Counts dilations, which the constructor has checked against every other per-layer vector.
    size_t num_layers() const { return dilations.size(); }

    // The width entering the array's rechannel. In slimmed models, arrays after the first take the
    // preceding array's kept width here.
    int input_size;
    int condition_size;
    // The width of the array's head output. When slimming, every array except the last has this
    // set to the next array's width.
    int head_size;
    int head_kernel_size;
    int channels;
    int bottleneck;
    std::vector<int> kernel_sizes;
    std::vector<int> dilations;
    std::vector<activations::ActivationConfig> activation_configs;
    std::vector<GatingMode> gating_modes;
    // Decides whether the head rechannel's weights include a bias per output.
    bool head_bias;
    int groups_input;
    int groups_input_mixin;
    Layer1x1Params layer1x1;
    Head1x1Params head1x1;
    std::vector<activations::ActivationConfig> secondary_activation_configs;
    _FiLMParams conv_pre_film;
    _FiLMParams conv_post_film;
    _FiLMParams input_mixin_pre_film;
    _FiLMParams input_mixin_post_film;
    _FiLMParams activation_pre_film;
    _FiLMParams activation_post_film;
    _FiLMParams layer1x1_post_film;
    _FiLMParams head1x1_post_film;
};
} // namespace nam::wavenet
