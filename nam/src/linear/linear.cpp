/*
 * Runs one FIR filter, with an optional bias, on each of min(in_channels, out_channels) channels
 * and zero-fills any further outputs. Direct, or Auto with at most 256 taps, computes each output
 * as a dot product over the input history. Otherwise the filter splits into a head of at most B
 * taps, summed directly, and partitions of B taps done by FFT. _process_fft walks the host block
 * in segments ending where an input block completes. Each output gets its head sum, the ring's FFT
 * results and the bias, and _run_fft_block then adds the full block's product with all partitions
 * into the ring for later frames.
 */
#include "linear.h"

#include "builtin_parsers.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <immintrin.h>
#include <stdexcept>

namespace nam
{
namespace
{
float dot(const float* a, const float* b, long n)
{
    return Eigen::Map<const Eigen::VectorXf>(a, n).dot(Eigen::Map<const Eigen::VectorXf>(b, n));
}

// Eight outputs per vector, V vectors at once; the taps are split into S
// interleaved sums so that V * S independent accumulators hide the FMA latency.
// out[i] = sum over j < head of taps[j] * x[i - j] for i < 8 * V.
template <int V, int S>
void head_tile(const float* taps, int head, const float* x, float* out)
{
    // S x V accumulators; the three uses in head_convolution, <4, 2>, <2, 4> and <1, 8>, each give
    // eight independent sums.
    __m256 acc[S][V];
    for (int s = 0; s < S; ++s)
        for (int v = 0; v < V; ++v)
            acc[s][v] = _mm256_setzero_ps();
    int j = 0;
    // Tap j + s goes to sum s and reads the sample j + s frames before each output; column + 8v +
    // lane is the sample for output 8v + lane.
    for (; j + S <= head; j += S)
        for (int s = 0; s < S; ++s)
        {
            const __m256 tap = _mm256_broadcast_ss(taps + j + s);
            const float* column = x - j - s;
            for (int v = 0; v < V; ++v)
                acc[s][v] = _mm256_fmadd_ps(tap, _mm256_loadu_ps(column + 8 * v), acc[s][v]);
        }
    // The head % S taps that are left over all go to sum 0.
    for (; j < head; ++j)
    {
        const __m256 tap = _mm256_broadcast_ss(taps + j);
        for (int v = 0; v < V; ++v)
            acc[0][v] = _mm256_fmadd_ps(tap, _mm256_loadu_ps(x - j + 8 * v), acc[0][v]);
    }
    // Pairwise folding at width S/2, S/4, ..., 1, which gathers every sum into sum 0 because each
    // S used here is a power of two.
    for (int width = S / 2; width > 0; width /= 2)
        for (int s = 0; s < width; ++s)
            for (int v = 0; v < V; ++v)
                acc[s][v] = _mm256_add_ps(acc[s][v], acc[s + width][v]);
    for (int v = 0; v < V; ++v)
        _mm256_storeu_ps(out + 8 * v, acc[0][v]);
}

// For small host blocks the head runs input by input: each new sample adds its
// products with every head tap to the running sums of the outputs it reaches,
// the sum at 0 being the sample's own output. The taps are padded with
// kHeadPadBefore zeros in front and kHeadPadAfter behind, so whole vectors can
// be read past either end. Every sum receives its products oldest input first,
// one fused multiply-add each, however the inputs are grouped, so the result
// does not depend on how the host splits its blocks.
constexpr int kHeadPadBefore = 8;
// With up to 8 inputs per call, scatter_head reads taps up to 7 places before tap 0 and at most 14
// places past the last tap, so these pads keep every read inside the padded array.
constexpr int kHeadPadAfter = 16;

// count (1 to 8) finite input samples; sums[i] += taps[i - k] * x[k].
template <int Count>
void scatter_head(const float* padded_taps, int head, const float* x, float* sums)
{
    __m256 in[Count];
    for (int k = 0; k < Count; ++k)
        in[k] = _mm256_set1_ps(x[k]);
    const float* taps = padded_taps + kHeadPadBefore;
    // The sums reached number head + Count - 1, rounded up to whole vectors; head 256 and Count 8
    // give 263 sums in 33 vectors. Taps outside 0 to head - 1 read as padding zeros, which is why
    // the inputs must be finite: zero times NaN or infinity is NaN.
    const int vectors = (head + Count - 1 + 7) / 8;
    for (int m = 0; m < vectors; ++m)
    {
        __m256 sum = _mm256_loadu_ps(sums + 8 * m);
        for (int k = 0; k < Count; ++k)
            sum = _mm256_fmadd_ps(in[k], _mm256_loadu_ps(taps + 8 * m - k), sum);
        _mm256_storeu_ps(sums + 8 * m, sum);
    }
}

// The same for any inputs, touching only the sums each sample really reaches,
// so that a NaN or an infinity goes to no output outside its reach.
void scatter_head_exact(const float* padded_taps, int head, const float* x, int count, float* sums)
{
    const float* taps = padded_taps + kHeadPadBefore;
    for (int k = 0; k < count; ++k)
        for (int j = 0; j < head; ++j)
            sums[k + j] = std::fma(x[k], taps[j], sums[k + j]);
}

// Checked before the base class sizes the input history from it.
int checked_receptive_field(int receptive_field)
{
    if (receptive_field < 1)
        throw std::runtime_error("Linear: receptive_field must be positive");
    return receptive_field;
}
} // namespace

// weights holds receptive_field taps, with tap 0 applied to the newest sample, then the bias when
// bias_ is set; receptive_field 3 with a bias needs 4 floats.
Linear::Linear(int in_channels_, int out_channels_, int receptive_field_, bool bias_,
               const std::vector<float>& weights, double expected_sample_rate_, LinearImplementation implementation)
    : Buffer(in_channels_, out_channels_, checked_receptive_field(receptive_field_), expected_sample_rate_)
    , requested(implementation)
{
    if (weights.size() != static_cast<size_t>(receptive_field_) + (bias_ ? 1 : 0))
        throw std::runtime_error("Params vector does not match expected size based on architecture parameters");
    taps.assign(weights.begin(), weights.begin() + receptive_field_);
    reversed_taps.assign(taps.rbegin(), taps.rend());
    bias = bias_ ? weights[static_cast<size_t>(receptive_field_)] : 0.0f;
    _configure_implementation();
}

Linear::~Linear() = default;

void Linear::_configure_implementation()
{
    // Under Auto, 256 taps still run directly and 257 take the partitioned path.
    const bool fft = requested == LinearImplementation::PartitionedFFT ||
                     (requested == LinearImplementation::Auto && receptive_field > 256);
    if (fft)
    {
        active = LinearImplementation::PartitionedFFT;
        _configure_fft_state();
    }
    else
    {
        active = LinearImplementation::Direct;
        fft_state.reset();
    }
}

void Linear::_configure_fft_state()
{
    auto state = std::make_unique<LinearFFTState>();
    const int r = receptive_field;
    // B grows with the filter. r = 1000 gives B = 256, N = 512, a 256-tap head and ceil(744 / 256)
    // = 3 partitions covering taps 256 to 1023, the last one partly zero. r <= B leaves no
    // partitions, and the head is then the whole filter.
    const int b = r <= 2048 ? 256 : (r <= 8192 ? 512 : 1024);
    const int n = 2 * b;
    state->block_size = b;
    state->fft_size = n;
    state->head_length = std::min(b, r);
    state->partitions = r > b ? (r - state->head_length + b - 1) / b : 0;
    // Each block adds N - 1 = 2B - 1 results into the ring from the next output frame on, so 4B
    // cells hold every pending sum.
    state->ring_length = 4L * b;
    // Blocks of 8 to 31 frames are too short to reuse one tap across enough
    // outputs; there the head is run input by input instead.
    state->head_by_input = max_buffer_size >= 8 && max_buffer_size < 32;
    state->fft.prepare(n);
    reversed_head_taps.assign(taps.begin(), taps.begin() + state->head_length);
    std::reverse(reversed_head_taps.begin(), reversed_head_taps.end());
    // Layout expected by scatter_head: kHeadPadBefore zeros, the head taps, kHeadPadAfter zeros.
    padded_head_taps.assign(static_cast<size_t>(kHeadPadBefore + state->head_length + kHeadPadAfter), 0.0f);
    std::copy(taps.begin(), taps.begin() + state->head_length, padded_head_taps.begin() + kHeadPadBefore);

    const size_t spectra_size = static_cast<size_t>(state->partitions) * static_cast<size_t>(n);
    state->spectra_re.assign(spectra_size, 0.0f);
    state->spectra_im.assign(spectra_size, 0.0f);
    // Each partition's taps (at most B) are zero-padded to B; forward_half_real treats them as the
    // first half of an N-point input whose second half is zero.
    std::vector<float> padded(static_cast<size_t>(b));
    const float scale = 1.0f / static_cast<float>(n);
    for (int p = 0; p < state->partitions; ++p)
    {
        std::fill(padded.begin(), padded.end(), 0.0f);
        const int first = state->head_length + b * p;
        const int count = std::min(b, r - first);
        std::copy(taps.begin() + first, taps.begin() + first + count, padded.begin());
        float* re = state->spectra_re.data() + static_cast<size_t>(p) * static_cast<size_t>(n);
        float* im = state->spectra_im.data() + static_cast<size_t>(p) * static_cast<size_t>(n);
        state->fft.forward_half_real(padded.data(), re, im);
        for (int k = 0; k < n; ++k)
        {
            re[k] *= scale;
            im[k] *= scale;
        }
    }
    // Inputs beyond out_channels produce no output, and outputs beyond in_channels are zero-filled
    // by the process methods.
    const int channel_count = std::min(in_channels, out_channels);
    state->channels.resize(static_cast<size_t>(channel_count));
    for (auto& channel : state->channels)
    {
        channel.input_block.assign(static_cast<size_t>(b), 0.0f);
        channel.delay_re.assign(spectra_size, 0.0f);
        channel.delay_im.assign(spectra_size, 0.0f);
        channel.output_ring.assign(static_cast<size_t>(state->ring_length), 0.0f);
        if (state->head_by_input)
            channel.head_sums.assign(static_cast<size_t>(4 * (b + state->head_length + kHeadPadAfter)), 0.0f);
        channel.head_index = 0;
    }
    // The history already held (kept across a new buffer size) reaches the
    // next head - 1 outputs.
    const int head = state->head_length;
    if (state->head_by_input && input_buffer_offset >= head - 1)
        for (size_t c = 0; c < state->channels.size() && c < input_buffers.size(); ++c)
        {
            const float* next = input_buffers[c].data() + input_buffer_offset;
            float* sums = state->channels[c].head_sums.data();
            // Primes the sums from the last head - 1 history samples, oldest (d = head - 1) first,
            // as head_by_input would have. Sample next[-d] with tap j reaches the output j - d
            // frames after the next one.
            for (int d = head - 1; d >= 1; --d)
                for (int j = d; j < head; ++j)
                    sums[j - d] = std::fma(next[-d], taps[static_cast<size_t>(j)], sums[j - d]);
        }
    state->accumulator_re.assign(static_cast<size_t>(n), 0.0f);
    state->accumulator_im.assign(static_cast<size_t>(n), 0.0f);
    state->time.assign(static_cast<size_t>(n), 0.0f);
    fft_state = std::move(state);
}

void Linear::SetMaxBufferSize(int max_buffer_size_)
{
    Buffer::SetMaxBufferSize(max_buffer_size_);
    _configure_implementation();
}

void Linear::process(float** input, float** output, int num_frames)
{
    if (num_frames < 1)
        return;
    if (active == LinearImplementation::PartitionedFFT)
        _process_fft(input, output, num_frames);
    else
        _process_direct(input, output, num_frames);
}

void Linear::_process_direct(float** input, float** output, int num_frames)
{
    _update_buffers_(input, num_frames);
    const int channels = std::min(in_channels, out_channels);
    const long r = receptive_field;
    for (int c = 0; c < channels; ++c)
    {
        // history + t starts the r samples that end at input_buffer_offset + t, the frame's own
        // input, so the reversed taps put tap 0 on the newest sample.
        const float* history = input_buffers[static_cast<size_t>(c)].data() + input_buffer_offset - r + 1;
        for (int t = 0; t < num_frames; ++t)
            output[c][t] = bias + dot(reversed_taps.data(), history + t, r);
    }
    for (int c = in_channels; c < out_channels; ++c)
        std::fill(output[c], output[c] + num_frames, 0.0f);
    _advance_input_buffer_(num_frames);
}

void Linear::_process_fft(float** input, float** output, int num_frames)
{
    _update_buffers_(input, num_frames);
    LinearFFTState& state = *fft_state;
    const int channels = static_cast<int>(state.channels.size());
    const long ring_length = state.ring_length;
    int t = 0;
    while (t < num_frames)
    {
        // Frames up to the next completed input block: every output in such a
        // segment reads ring cells that earlier blocks have finished with.
        int count = std::min(num_frames - t, state.block_size);
        // All channels fill their blocks in step, so channel 0's fill stands for every channel.
        // With B = 256, fill 200 and 128 frames, there is a segment of 56 frames, the block runs,
        // then a segment of 72.
        if (state.partitions > 0 && channels > 0)
            count = std::min(count, state.block_size - state.channels[0].fill);
        const long ring_start = static_cast<long>(state.position % ring_length);
        for (int c = 0; c < channels; ++c)
        {
            LinearFFTState::ChannelState& channel = state.channels[static_cast<size_t>(c)];
            const float* history = input_buffers[static_cast<size_t>(c)].data() + input_buffer_offset + t;
            float* out = output[c] + t;
            // head_convolution writes the head sum into out first; the loop adds the ring's
            // pending FFT sums and the bias, and zeroes each cell so a later block can add into it
            // again.
            head_convolution(channel, history, out, count);
            long index = ring_start;
            for (int i = 0; i < count;)
            {
                // A segment may cross the ring's end; the second span restarts at cell 0.
                const int span = static_cast<int>(std::min<long>(count - i, ring_length - index));
                float* cell = channel.output_ring.data() + index;
                for (int k = 0; k < span; ++k)
                {
                    out[i + k] = cell[k] + (bias + out[i + k]);
                    cell[k] = 0.0f;
                }
                i += span;
                index = 0;
            }
            if (state.partitions > 0)
            {
                std::copy(history, history + count, channel.input_block.data() + channel.fill);
                channel.fill += count;
            }
        }
        for (int c = in_channels; c < out_channels; ++c)
            std::fill(output[c] + t, output[c] + t + count, 0.0f);
        state.position += count;
        t += count;
        // Blocks run only after this segment's outputs have taken their cells, because a block's
        // result begins at the very next frame.
        for (int c = 0; c < channels; ++c)
            if (state.partitions > 0 && state.channels[static_cast<size_t>(c)].fill == state.block_size)
                _run_fft_block(c);
    }
    _advance_input_buffer_(num_frames);
}

// out[i] = sum over j < head of tap[j] * x[i - j], x being the history up to
// frame i; count is at most the block size.
void Linear::head_convolution(LinearFFTState::ChannelState& channel, const float* history, float* out, int count)
{
    if (fft_state->head_by_input)
    {
        head_by_input(channel, history, out, count);
        return;
    }
    const int head = fft_state->head_length;
    int i = 0;
    // 32 outputs at a time, then at most one run of 16 and one of 8, then single dot products:
    // count 61 gives 32 + 16 + 8 and 5 dots.
    for (; i + 32 <= count; i += 32)
        head_tile<4, 2>(taps.data(), head, history + i, out + i);
    if (i + 16 <= count)
    {
        head_tile<2, 4>(taps.data(), head, history + i, out + i);
        i += 16;
    }
    if (i + 8 <= count)
    {
        head_tile<1, 8>(taps.data(), head, history + i, out + i);
        i += 8;
    }
    for (; i < count; ++i)
        out[i] = dot(reversed_head_taps.data(), history + i - head + 1, head);
}

void Linear::head_by_input(LinearFFTState::ChannelState& channel, const float* history, float* out, int count)
{
    const LinearFFTState& state = *fft_state;
    const int head = state.head_length;
    const long window = head + kHeadPadAfter;
    // Compacts when this call could write past the end. The live window of head + kHeadPadAfter
    // sums moves to the front, and everything after it is zeroed, because scatter_head adds into
    // whole vectors beyond the sums it reaches.
    if (channel.head_index + count + window > static_cast<long>(channel.head_sums.size()))
    {
        std::copy(channel.head_sums.begin() + channel.head_index,
                  channel.head_sums.begin() + channel.head_index + window, channel.head_sums.begin());
        std::fill(channel.head_sums.begin() + window, channel.head_sums.end(), 0.0f);
        channel.head_index = 0;
    }
    float* sums = channel.head_sums.data() + channel.head_index;
    const float* padded = padded_head_taps.data();
    int i = 0;
    while (i < count)
    {
        // A group of 8 finite samples takes the vector path, and a shorter group goes one sample
        // at a time, which keeps the same rounding order. A group with any NaN or infinity takes
        // the exact path, so that value reaches only the sums its taps truly touch.
        const int group = std::min(8, count - i);
        bool finite = true;
        for (int k = 0; k < group; ++k)
            finite = finite && std::isfinite(history[i + k]);
        if (!finite)
            scatter_head_exact(padded, head, history + i, group, sums + i);
        else if (group == 8)
            scatter_head<8>(padded, head, history + i, sums + i);
        else
            for (int k = 0; k < group; ++k)
                scatter_head<1>(padded, head, history + i + k, sums + i + k);
        i += group;
    }
    // Outputs taken here are zeroed so the cells can be reused after a later compaction.
    for (int k = 0; k < count; ++k)
    {
        out[k] = sums[k];
        sums[k] = 0.0f;
    }
    channel.head_index += count;
}

// Accumulator = sum over i < P of (partition spectrum i) times (the input
// spectrum i blocks back), bin by bin.
void Linear::multiply_accumulate_partitions(const LinearFFTState::ChannelState& channel)
{
    LinearFFTState& state = *fft_state;
    const int p_count = state.partitions;
    const size_t n = static_cast<size_t>(state.fft_size);
    constexpr int kVectors = 4;
    // 32 bins per pass; N = 2B is at least 512, a multiple of 32.
    for (size_t bin = 0; bin < n; bin += 8 * kVectors)
    {
        __m256 acc_re[kVectors], acc_im[kVectors];
        for (int v = 0; v < kVectors; ++v)
        {
            acc_re[v] = _mm256_setzero_ps();
            acc_im[v] = _mm256_setzero_ps();
        }
        int k = channel.write_index;
        for (int i = 0; i < p_count; ++i)
        {
            const float* hr = state.spectra_re.data() + static_cast<size_t>(i) * n + bin;
            const float* hi = state.spectra_im.data() + static_cast<size_t>(i) * n + bin;
            const float* xr = channel.delay_re.data() + static_cast<size_t>(k) * n + bin;
            const float* xi = channel.delay_im.data() + static_cast<size_t>(k) * n + bin;
            for (int v = 0; v < kVectors; ++v)
            {
                const __m256 a = _mm256_loadu_ps(hr + 8 * v), b = _mm256_loadu_ps(hi + 8 * v);
                const __m256 x = _mm256_loadu_ps(xr + 8 * v), y = _mm256_loadu_ps(xi + 8 * v);
                // Complex product (a + ib)(x + iy): real part ax - by, imaginary part ay + bx.
                acc_re[v] = _mm256_fnmadd_ps(b, y, _mm256_fmadd_ps(a, x, acc_re[v]));
                acc_im[v] = _mm256_fmadd_ps(b, x, _mm256_fmadd_ps(a, y, acc_im[v]));
            }
            k = k == 0 ? p_count - 1 : k - 1;
        }
        for (int v = 0; v < kVectors; ++v)
        {
            _mm256_storeu_ps(state.accumulator_re.data() + bin + 8 * v, acc_re[v]);
            _mm256_storeu_ps(state.accumulator_im.data() + bin + 8 * v, acc_im[v]);
        }
    }
}

void Linear::_run_fft_block(int c)
{
    LinearFFTState& state = *fft_state;
    LinearFFTState::ChannelState& channel = state.channels[static_cast<size_t>(c)];
    const int p_count = state.partitions;
    const int n = state.fft_size;
    // A NaN or an infinity would spread over the whole transform and so reach
    // outputs up to a block past the receptive field. The direct head already
    // passes it on; the partitions take it as silence.
    Eigen::Map<Eigen::ArrayXf> block(channel.input_block.data(), state.block_size);
    // The sum is only a quick test: if finite samples overflow it, select keeps every sample as it
    // is.
    if (!std::isfinite(block.sum()))
        block = block.isFinite().select(block, 0.0f);
    // Entry write_index holds the spectrum from P blocks ago, which no partition uses any more, so
    // the newest spectrum overwrites it.
    const size_t newest = static_cast<size_t>(channel.write_index) * static_cast<size_t>(n);
    state.fft.forward_half_real(channel.input_block.data(), channel.delay_re.data() + newest,
                                channel.delay_im.data() + newest);
    multiply_accumulate_partitions(channel);
    // The inverse works in place, so the accumulator holds no meaning afterwards; it is rebuilt
    // for each block.
    state.fft.inverse_real(state.accumulator_re.data(), state.accumulator_im.data(), state.time.data());
    // The block's last sample was the one before the current position.
    long index = static_cast<long>((state.position - 1) % state.ring_length) + state.head_length - state.block_size + 1;
    // Partitions exist only when head_length equals B, so index comes out as position mod
    // ring_length, the next frame to be produced. The 2B - 1 samples of B inputs convolved with B
    // taps are added from there.
    index %= state.ring_length;
    const float* y = state.time.data();
    for (int i = 0; i < n - 1;)
    {
        const int span = static_cast<int>(std::min<long>(n - 1 - i, state.ring_length - index));
        float* cell = channel.output_ring.data() + index;
        for (int k = 0; k < span; ++k)
            cell[k] += y[i + k];
        i += span;
        index = 0;
    }
    channel.fill = 0;
    channel.write_index = (channel.write_index + 1) % p_count;
}

namespace linear
{
// Case-insensitive, with several aliases per mode; any other name throws.
LinearImplementation parse_implementation(const std::string& name)
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (lower == "auto")
        return LinearImplementation::Auto;
    if (lower == "direct" || lower == "legacy" || lower == "old")
        return LinearImplementation::Direct;
    if (lower == "fft" || lower == "partitioned_fft" || lower == "partitioned-fft")
        return LinearImplementation::PartitionedFFT;
    throw std::runtime_error("Unsupported Linear implementation: " + name);
}

std::string implementation_to_string(LinearImplementation implementation)
{
    switch (implementation)
    {
    case LinearImplementation::Direct: return "direct";
    case LinearImplementation::PartitionedFFT: return "fft";
    case LinearImplementation::Auto: break;
    }
    return "auto";
}

std::unique_ptr<DSP> LinearConfig::create(std::vector<float> weights, double sample_rate)
{
    return std::make_unique<Linear>(in_channels, out_channels, receptive_field, bias, weights, sample_rate,
                                    implementation);
}

// receptive_field and bias are required and throw if absent; channels default to 1 and
// implementation to "auto".
std::unique_ptr<LinearConfig> parse_config_json(const nlohmann::json& config)
{
    auto result = std::make_unique<LinearConfig>();
    result->receptive_field = config.at("receptive_field").get<int>();
    result->bias = config.at("bias").get<bool>();
    result->in_channels = config.value("in_channels", 1);
    result->out_channels = config.value("out_channels", 1);
    result->implementation = parse_implementation(config.value("implementation", std::string("auto")));
    return result;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sample_rate*/)
{
    return parse_config_json(config);
}

ConfigParserHelper parser_registration("Linear", create_config);
} // namespace linear
} // namespace nam
