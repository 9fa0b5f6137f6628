// The interface of every model the engine runs, the slimmable interface, the
// thread-local prewarm default and the input-history base of simple models.
// Only std types here, and no inline code: this header is shared with code built
// for the x86-64 baseline.
#pragma once

#include <vector>

namespace nam
{
// Models are owned through std::unique_ptr<DSP> and used by one thread at a time.
class DSP
{
public:
    DSP(int in_channels, int out_channels, double expected_sample_rate);
    virtual ~DSP();

    // Runs silence through the model so its histories hold its response to silence.
    virtual void prewarm();
    // Processes num_frames frames; blocks must not exceed the prepared size.
    virtual void process(float** input, float** output, int num_frames);
    virtual int GetPrewarmSamples();
    // Stores the host rate, sizes every buffer for max_buffer_size frames (clearing
    // the histories) and prewarms when prewarm-on-reset is set.
    virtual void Reset(double sample_rate, int max_buffer_size);
    virtual void SetPrewarmOnReset(bool prewarm);
    virtual void SetMaxBufferSize(int max_buffer_size);
    // Makes one model play `count` independent signals whose frames come interleaved
    // (frame t of signal k at position count * t + k), so that they share its weights and
    // every pass over them. Call before Reset, whose buffer size then counts interleaved
    // frames. Models that cannot answer false and stay as they are.
    virtual bool InterleaveSignals(int count);

    double GetLoudness() const;
    void SetLoudness(double loudness);
    bool HasLoudness() const;
    double GetExpectedSampleRate() const;
    int NumInputChannels() const;
    int NumOutputChannels() const;
    bool GetPrewarmOnReset() const;
    // Reset with prewarming, whatever the prewarm-on-reset flag says.
    void ResetAndPrewarm(double sample_rate, int max_buffer_size);
    void SetInputLevel(double level);
    void SetOutputLevel(double level);
    bool HasInputLevel() const;
    bool HasOutputLevel() const;
    double GetInputLevel() const;
    double GetOutputLevel() const;

    DSP(const DSP&) = delete;
    DSP& operator=(const DSP&) = delete;

protected:
    bool has_loudness = false;
    double loudness = 0.0;
    double expected_sample_rate;
    bool have_external_sample_rate = false;
    double external_sample_rate = -1.0;
    int max_buffer_size = 0;
    bool prewarm_on_reset;
    int in_channels;
    int out_channels;
    bool has_input_level = false;
    float input_level = 0.0f;
    bool has_output_level = false;
    float output_level = 0.0f;
};

// Second interface of models whose size can change at run time; found with a
// dynamic_cast from the DSP. Size 1 is the full model; the breakpoints are the
// sizes in (0, 1) where the selection changes, ascending and distinct.
// SetSlimmableSize runs off the audio thread and may throw.
class SlimmableModel
{
public:
    virtual ~SlimmableModel();
    virtual void SetSlimmableSize(double size) = 0;
    virtual std::vector<double> GetSlimmableSizeBreakpoints() const = 0;
};

// Sets the calling thread's prewarm-on-reset default (copied by every DSP
// constructor) for the guard's lifetime.
class ScopedPrewarmOnResetDefault
{
public:
    explicit ScopedPrewarmOnResetDefault(bool value);
    ~ScopedPrewarmOnResetDefault();
    ScopedPrewarmOnResetDefault(const ScopedPrewarmOnResetDefault&) = delete;
    ScopedPrewarmOnResetDefault& operator=(const ScopedPrewarmOnResetDefault&) = delete;

private:
    bool saved;
};

// The calling thread's current prewarm-on-reset default.
bool GetPrewarmOnResetDefault();

// Base of models that keep a sliding window of past input samples per channel.
// The current block starts at input_buffer_offset; history lies before it.
class Buffer : public DSP
{
public:
    Buffer(int in_channels, int out_channels, int receptive_field, double expected_sample_rate);
    ~Buffer() override;

    // Also grows the input history (cleared when it grows) for blocks of this
    // size, so that the first block of that size does not allocate.
    void SetMaxBufferSize(int max_buffer_size) override;

protected:
    int receptive_field = 0;
    long input_buffer_offset = 0;
    std::vector<std::vector<float>> input_buffers;
    std::vector<std::vector<float>> output_buffers;

    virtual void _update_buffers_(float** input, int num_frames);
    virtual void _rewind_buffers_();

    void _set_receptive_field(int receptive_field);
    void _set_receptive_field(int receptive_field, int input_buffer_size);
    void _reset_input_buffer();
    void _advance_input_buffer_(int num_frames);

    // The input history is at least this many blocks (or receptive fields) long.
    static constexpr int kHistoryFactor = 32;
};
} // namespace nam
