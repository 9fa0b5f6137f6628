/*
 * Provides the shared base for every model: channel counts, sample rates, loudness and levels, a
 * default pass-through process, and a prewarm step that feeds silence. Buffer adds a per-channel
 * input history in which the receptive_field samples before input_buffer_offset are the past that
 * the next block needs. A subclass calls _update_buffers_ to grow, rewind and fill the history,
 * processes the block, and then calls _advance_input_buffer_. The prewarm-on-reset default is
 * thread-local and is read once, when each DSP is constructed.
 */
#include "nam/dsp.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace nam
{
namespace
{
// Being thread_local, each thread constructs models from its own default, and a
// ScopedPrewarmOnResetDefault on one thread never affects another.
thread_local bool gPrewarmOnResetDefault = true;
}

bool GetPrewarmOnResetDefault()
{
    return gPrewarmOnResetDefault;
}

// The previous value is saved and the destructor restores it, so nested scopes unwind in reverse
// order.
ScopedPrewarmOnResetDefault::ScopedPrewarmOnResetDefault(bool value)
    : saved(gPrewarmOnResetDefault)
{
    gPrewarmOnResetDefault = value;
}

ScopedPrewarmOnResetDefault::~ScopedPrewarmOnResetDefault()
{
    gPrewarmOnResetDefault = saved;
}

// prewarm_on_reset is copied from the thread default here, so later changes to that default leave
// existing models unchanged.
DSP::DSP(int in_channels_, int out_channels_, double expected_sample_rate_)
    : expected_sample_rate(expected_sample_rate_)
    , prewarm_on_reset(gPrewarmOnResetDefault)
    , in_channels(in_channels_)
    , out_channels(out_channels_)
{
    if (in_channels <= 0 || out_channels <= 0)
        throw std::runtime_error("Channel counts must be positive");
}

DSP::~DSP() = default;

void DSP::prewarm()
{
    // With no size set yet, 4096 goes through the virtual SetMaxBufferSize, so a derived class
    // still sizes its histories before the process calls below.
    if (max_buffer_size == 0)
        SetMaxBufferSize(4096);
    const int samples = GetPrewarmSamples();
    if (samples == 0)
        return;
    // The loop runs whole blocks of zeros until at least samples frames are done; for example 5000
    // samples with block 4096 take 2 calls, or 8192 frames.
    const int block = std::max(1, max_buffer_size);
    std::vector<std::vector<float>> inputs(static_cast<size_t>(in_channels), std::vector<float>(static_cast<size_t>(block), 0.0f));
    std::vector<std::vector<float>> outputs(static_cast<size_t>(out_channels), std::vector<float>(static_cast<size_t>(block), 0.0f));
    std::vector<float*> input_ptrs, output_ptrs;
    for (auto& v : inputs)
        input_ptrs.push_back(v.data());
    for (auto& v : outputs)
        output_ptrs.push_back(v.data());
    for (long done = 0; done < samples; done += block)
        process(input_ptrs.data(), output_ptrs.data(), block);
}

// Copies the first min(in, out) channels and zeroes the extra outputs, while extra inputs are
// dropped; for example in=2, out=1 copies channel 0 only.
void DSP::process(float** input, float** output, int num_frames)
{
    if (num_frames < 1)
        return;
    const int copied = std::min(in_channels, out_channels);
    for (int c = 0; c < copied; ++c)
        std::copy(input[c], input[c] + num_frames, output[c]);
    for (int c = in_channels; c < out_channels; ++c)
        std::fill(output[c], output[c] + num_frames, 0.0f);
}

int DSP::GetPrewarmSamples()
{
    return 0;
}

void DSP::Reset(double sample_rate, int max_buffer_size_)
{
    external_sample_rate = sample_rate;
    have_external_sample_rate = true;
    // Buffers are resized before prewarm so that prewarm runs at the new block size.
    SetMaxBufferSize(max_buffer_size_);
    if (prewarm_on_reset)
        prewarm();
}

void DSP::SetPrewarmOnReset(bool prewarm)
{
    prewarm_on_reset = prewarm;
}

bool DSP::InterleaveSignals(int count)
{
    return count == 1;
}

void DSP::SetMaxBufferSize(int max_buffer_size_)
{
    max_buffer_size = max_buffer_size_;
}

double DSP::GetLoudness() const
{
    if (!has_loudness)
        throw std::runtime_error("Asked for loudness of a model that doesn't know how loud it is!");
    return loudness;
}

void DSP::SetLoudness(double value)
{
    loudness = value;
    has_loudness = true;
}

bool DSP::HasLoudness() const { return has_loudness; }
double DSP::GetExpectedSampleRate() const { return expected_sample_rate; }
int DSP::NumInputChannels() const { return in_channels; }
int DSP::NumOutputChannels() const { return out_channels; }
bool DSP::GetPrewarmOnReset() const { return prewarm_on_reset; }

// Forces prewarm for this one Reset and restores the caller's flag whether Reset returns or
// throws.
void DSP::ResetAndPrewarm(double sample_rate, int max_buffer_size_)
{
    const bool saved = prewarm_on_reset;
    SetPrewarmOnReset(true);
    try
    {
        Reset(sample_rate, max_buffer_size_);
    }
    catch (...)
    {
        SetPrewarmOnReset(saved);
        throw;
    }
    SetPrewarmOnReset(saved);
}

void DSP::SetInputLevel(double level)
{
    input_level = static_cast<float>(level);
    has_input_level = true;
}

void DSP::SetOutputLevel(double level)
{
    output_level = static_cast<float>(level);
    has_output_level = true;
}

bool DSP::HasInputLevel() const { return has_input_level; }
bool DSP::HasOutputLevel() const { return has_output_level; }
double DSP::GetInputLevel() const { return input_level; }
double DSP::GetOutputLevel() const { return output_level; }

SlimmableModel::~SlimmableModel() = default;

Buffer::Buffer(int in_channels_, int out_channels_, int receptive_field_, double expected_sample_rate_)
    : DSP(in_channels_, out_channels_, expected_sample_rate_)
{
    _set_receptive_field(receptive_field_, kHistoryFactor * receptive_field_);
}

Buffer::~Buffer() = default;

void Buffer::_set_receptive_field(int receptive_field_)
{
    _set_receptive_field(receptive_field_, kHistoryFactor * receptive_field_);
}

// assign zeroes every history, and the reset offset puts receptive_field zeros before the first
// block.
void Buffer::_set_receptive_field(int receptive_field_, int input_buffer_size)
{
    assert(receptive_field_ >= 0 && input_buffer_size >= 0);
    receptive_field = receptive_field_;
    input_buffers.assign(static_cast<size_t>(in_channels),
                         std::vector<float>(static_cast<size_t>(input_buffer_size), 0.0f));
    output_buffers.resize(static_cast<size_t>(out_channels));
    _reset_input_buffer();
}

void Buffer::_reset_input_buffer()
{
    input_buffer_offset = receptive_field;
}

namespace
{
// Grows every history shorter than receptive_field + 32 blocks to the next power
// of two, clearing it.
void grow_histories(std::vector<std::vector<float>>& histories, long minimum)
{
    for (auto& history : histories)
    {
        if (static_cast<long>(history.size()) < minimum)
        {
            // Rounds up to a power of two; for example a minimum of 1000 gives 1024. A history
            // that is already big enough keeps its contents, but a grown one is cleared.
            long size = 2;
            while (size < minimum)
                size *= 2;
            history.assign(static_cast<size_t>(size), 0.0f);
        }
    }
}
} // namespace

void Buffer::SetMaxBufferSize(int max_buffer_size_)
{
    assert(max_buffer_size_ >= 0);
    DSP::SetMaxBufferSize(max_buffer_size_);
    grow_histories(input_buffers, receptive_field + static_cast<long>(kHistoryFactor) * max_buffer_size_);
    for (auto& out : output_buffers)
        out.reserve(static_cast<size_t>(max_buffer_size_));
}

void Buffer::_update_buffers_(float** input, int num_frames)
{
    assert(num_frames >= 0);
    // Also grows for this block, because num_frames may exceed the size given to SetMaxBufferSize.
    grow_histories(input_buffers, receptive_field + static_cast<long>(kHistoryFactor) * num_frames);
    // If the block does not fit after the offset, the last receptive_field samples move to the
    // front first. Channel 0 stands for every channel, since all histories are sized by the same
    // rule.
    if (!input_buffers.empty() && static_cast<long>(input_buffers[0].size()) < input_buffer_offset + num_frames)
        _rewind_buffers_();
    for (size_t c = 0; c < input_buffers.size(); ++c)
        std::copy(input[c], input[c] + num_frames, input_buffers[c].begin() + input_buffer_offset);
    // Each output is reset to num_frames zeros for the subclass to fill.
    for (auto& out : output_buffers)
        out.assign(static_cast<size_t>(num_frames), 0.0f);
}

// For example, with receptive_field 3 and offset 10, samples 7..9 are copied to 0..2 and the
// offset becomes 3.
void Buffer::_rewind_buffers_()
{
    for (auto& history : input_buffers)
        for (long i = 0; i < receptive_field; ++i)
            history[static_cast<size_t>(i)] = history[static_cast<size_t>(input_buffer_offset - receptive_field + i)];
    input_buffer_offset = receptive_field;
}

// This is called separately after processing, so the next block is written just after this one.
void Buffer::_advance_input_buffer_(int num_frames)
{
    input_buffer_offset += num_frames;
}
} // namespace nam
