/*
 * Runs a stack of LSTM cells sample by sample and feeds the last hidden state through a linear
 * head. The constructor reads one flat weight list in a fixed order, cell by cell and then the
 * head. Each cell takes a fixed-size AVX kernel when fast tanh is on and its shape is supported,
 * and otherwise uses matvec plus Eigen activations. process either runs the whole block through
 * the one-cell kernel or calls step per frame, then checks every state and, if any is not finite,
 * restores the recovery state. Reset works out that recovery state from the weights' initial state
 * and then puts back the running state.
 */
#include "lstm.h"

#include "activations.h"
#include "builtin_parsers.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace nam::lstm
{
namespace
{
// out[0..rows) = bias + sum over j of columns[j] * x[j]; rows is a multiple of 8,
// columns has leading dimension rows.
void matvec(float* out, const float* columns, const float* bias, const float* x, long rows, long cols)
{
    // Thirty-two rows at a time share each broadcast x[j] across four accumulators; the second
    // loop takes the remaining 8-row chunks. For example, rows = 48 gives one 32-row pass at r =
    // 0, then single vectors at r = 32 and r = 40.
    long r = 0;
    for (; r + 32 <= rows; r += 32)
    {
        __m256 a0 = _mm256_loadu_ps(bias + r), a1 = _mm256_loadu_ps(bias + r + 8);
        __m256 a2 = _mm256_loadu_ps(bias + r + 16), a3 = _mm256_loadu_ps(bias + r + 24);
        for (long j = 0; j < cols; ++j)
        {
            // Column j starts j * rows floats in, and adding r selects this chunk of rows.
            const float* w = columns + j * rows + r;
            const __m256 v = _mm256_set1_ps(x[j]);
            a0 = _mm256_fmadd_ps(_mm256_loadu_ps(w), v, a0);
            a1 = _mm256_fmadd_ps(_mm256_loadu_ps(w + 8), v, a1);
            a2 = _mm256_fmadd_ps(_mm256_loadu_ps(w + 16), v, a2);
            a3 = _mm256_fmadd_ps(_mm256_loadu_ps(w + 24), v, a3);
        }
        _mm256_storeu_ps(out + r, a0);
        _mm256_storeu_ps(out + r + 8, a1);
        _mm256_storeu_ps(out + r + 16, a2);
        _mm256_storeu_ps(out + r + 24, a3);
    }
    for (; r < rows; r += 8)
    {
        __m256 a = _mm256_loadu_ps(bias + r);
        for (long j = 0; j < cols; ++j)
            a = _mm256_fmadd_ps(_mm256_loadu_ps(columns + j * rows + r), _mm256_set1_ps(x[j]), a);
        _mm256_storeu_ps(out + r, a);
    }
}

// Each call returns the current value and advances the shared iterator, so the order of calls
// across the constructors fixes the weight layout.
float next(WeightIterator& it)
{
    return *it++;
}

// Turns a runtime hidden size into a template instance for the fixed input size I; only these six
// sizes have kernels.
template <int I>
kernels::CellStep cell_step_for(int hidden_size)
{
    switch (hidden_size)
    {
    case 8: return kernels::cell_step<I, 8>;
    case 12: return kernels::cell_step<I, 12>;
    case 16: return kernels::cell_step<I, 16>;
    case 20: return kernels::cell_step<I, 20>;
    case 24: return kernels::cell_step<I, 24>;
    case 32: return kernels::cell_step<I, 32>;
    default: return nullptr;
    }
}
} // namespace

// A null result makes process_block_with_head return false, and process falls back to stepping
// frame by frame.
kernels::OneCellRun kernels::find_one_cell_run(int hidden_size)
{
    switch (hidden_size)
    {
    case 8: return kernels::run_one_cell<8>;
    case 12: return kernels::run_one_cell<12>;
    case 16: return kernels::run_one_cell<16>;
    case 20: return kernels::run_one_cell<20>;
    case 24: return kernels::run_one_cell<24>;
    case 32: return kernels::run_one_cell<32>;
    default: return nullptr;
    }
}

// A first layer with input size 1 uses the <1, H> kernels, and a deeper layer needs input size
// equal to H. Any other shape, such as a first layer with input size 2, gets null and the general
// path.
kernels::CellStep kernels::find_cell_step(int input_size, int hidden_size)
{
    if (input_size == 1)
        return cell_step_for<1>(hidden_size);
    if (input_size != hidden_size) // a cell of a stack other than the first
        return nullptr;
    switch (hidden_size)
    {
    case 8: return kernels::cell_step<8, 8>;
    case 12: return kernels::cell_step<12, 12>;
    case 16: return kernels::cell_step<16, 16>;
    case 20: return kernels::cell_step<20, 20>;
    case 24: return kernels::cell_step<24, 24>;
    case 32: return kernels::cell_step<32, 32>;
    default: return nullptr;
    }
}

LSTMCell::LSTMCell(int input_size_, int hidden_size_, WeightIterator& weights, bool fast_tanh_)
    : input_size(input_size_)
    , hidden_size(hidden_size_)
    , fixed_step(fast_tanh_ ? kernels::find_cell_step(input_size_, hidden_size_) : nullptr)
    , one_cell_run(fixed_step && input_size_ == 1 ? kernels::find_one_cell_run(hidden_size_) : nullptr)
    , padded_rows(fixed_step ? 4L * kernels::padded_hidden(hidden_size_) : (4L * hidden_size_ + 7) / 8 * 8)
    , fast_tanh(fast_tanh_)
{
    const long cols = input_size + hidden_size;
    const long padded_h = kernels::padded_hidden(hidden_size);
    // Row of gate row r (gates i, f, g, o, each H rows).
    const auto row_of = [&](long r) { return fixed_step ? r / hidden_size * padded_h + r % hidden_size : r; };
    // The fixed-size step keeps the sigmoid gates (all but the candidate) halved.
    const auto scale_of = [&](long r) { return fixed_step && r / hidden_size != 2 ? 0.5f : 1.0f; };
    // Zeroing first keeps the padding rows zero, as the kernels require. With H = 20 and 24 rows
    // per block, file row 25 is gate 1, unit 5, so it lands in row 1 * 24 + 5 = 29 and is halved.
    weights_t = Eigen::MatrixXf::Zero(padded_rows, cols);
    // The file gives each gate row with all I + H columns; storing them into the column-major
    // matrix makes column j multiply xh[j].
    for (long row = 0; row < 4L * hidden_size; ++row)
        for (long col = 0; col < cols; ++col)
            weights_t(row_of(row), col) = scale_of(row) * next(weights);
    // The biases come after all 4H(I + H) matrix values and use the same row mapping and halving.
    bias = Eigen::VectorXf::Zero(padded_rows);
    for (long row = 0; row < 4L * hidden_size; ++row)
        bias(row_of(row)) = scale_of(row) * next(weights);
    // The initial hidden state sits right after the input slots, so one matvec over xh covers the
    // input and hidden columns.
    xh = Eigen::VectorXf::Zero(input_size + padded_h);
    for (int k = 0; k < hidden_size; ++k)
        xh(input_size + k) = next(weights);
    c = Eigen::VectorXf::Zero(padded_h);
    for (int k = 0; k < hidden_size; ++k)
        c(k) = next(weights);
    // Only the general path uses ifgo and tanh_c, because the fixed step updates h and c in place.
    if (!fixed_step)
    {
        ifgo = Eigen::VectorXf::Zero(padded_rows);
        tanh_c = Eigen::VectorXf::Zero(hidden_size);
    }
    // The initial state is taken from the weights before any step, and the recovery state starts
    // equal to it, so a non-finite state before the first Reset falls back to the weights' state.
    initial_state.resize(2L * hidden_size);
    get_state(initial_state.data());
    recovery_state = initial_state;
}

bool LSTMCell::state_is_finite() const
{
    // Every |h| < 1 and c grows by at most 1 a step, so a finite state never sums
    // to an infinity; a NaN or an infinity anywhere makes the sum not finite.
    return std::isfinite(xh.segment(input_size, hidden_size).sum() + c.head(hidden_size).sum());
}

// Writes 2H values, the hidden state then the cell state, without the padding.
void LSTMCell::get_state(float* hc) const
{
    std::copy(xh.data() + input_size, xh.data() + input_size + hidden_size, hc);
    std::copy(c.data(), c.data() + hidden_size, hc + hidden_size);
}

void LSTMCell::set_state(const float* hc)
{
    std::copy(hc, hc + hidden_size, xh.data() + input_size);
    std::copy(hc + hidden_size, hc + 2L * hidden_size, c.data());
    // The padding (a non-finite input may have reached it) goes back to zero.
    xh.tail(xh.size() - input_size - hidden_size).setZero();
    c.tail(c.size() - hidden_size).setZero();
}

// This is exact float equality, so any step that changes a value makes it false.
bool LSTMCell::state_is_initial() const
{
    return xh.segment(input_size, hidden_size) == initial_state.head(hidden_size) &&
           c.head(hidden_size) == initial_state.tail(hidden_size);
}

void LSTMCell::load_initial_state()
{
    set_state(initial_state.data());
}

void LSTMCell::save_recovery_state()
{
    get_state(recovery_state.data());
}

void LSTMCell::load_recovery_state()
{
    set_state(recovery_state.data());
}

bool LSTMCell::process_block_with_head(const float* in, float* out, int frames, const float* head_weight,
                                       float head_bias)
{
    if (!one_cell_run)
        return false;
    // The kernel gets pointers straight into xh and c, so the cell's state is advanced in place
    // across the block.
    one_cell_run(weights_t.data(), bias.data(), head_weight, head_bias, in, out, frames, xh.data() + input_size,
                 c.data());
    return true;
}

void LSTMCell::process_(const float* x)
{
    if (fixed_step)
    {
        // The fixed step reads x directly and writes the new h and c in place; xh's input slots
        // are left untouched.
        fixed_step(weights_t.data(), bias.data(), x, xh.data() + input_size, c.data());
        return;
    }
    const long h = hidden_size;
    std::copy(x, x + input_size, xh.data());
    // Rows past 4H have zero weights and bias, so their gate values are zero and never read.
    matvec(ifgo.data(), weights_t.data(), bias.data(), xh.data(), padded_rows, input_size + h);
    float* gates = ifgo.data();
    // Example: a forget value of 2 is halved to 1, tanh gives about 0.7616, and 0.5 * 1.7616 =
    // 0.8808, which is sigmoid(2). The candidate block gets its plain tanh in the same call.
    if (fast_tanh)
    {
        // sigmoid(x) = 0.5 * (tanh(0.5 * x) + 1) for the input, forget and output gates.
        Eigen::Map<Eigen::ArrayXf> i_f(gates, 2 * h), o(gates + 3 * h, h);
        i_f *= 0.5f;
        o *= 0.5f;
        activations::fast_tanh(gates, 4 * h);
        i_f = 0.5f * (i_f + 1.0f);
        o = 0.5f * (o + 1.0f);
    }
    else
    {
        Eigen::Map<Eigen::ArrayXf> i_f(gates, 2 * h), g(gates + 2 * h, h), o(gates + 3 * h, h);
        i_f = (1.0f + (-i_f).exp()).inverse();
        g = g.tanh();
        o = (1.0f + (-o).exp()).inverse();
    }
    Eigen::Map<const Eigen::ArrayXf> i(gates, h), f(gates + h, h), g(gates + 2 * h, h), o(gates + 3 * h, h);
    auto cell = c.head(h).array();
    cell = f * cell + i * g;
    if (fast_tanh)
    {
        tanh_c = c.head(h);
        activations::fast_tanh(tanh_c.data(), h);
    }
    else
        tanh_c.array() = cell.tanh();
    // Writing the new hidden state into xh right after the input is what the next step's matvec
    // and the next layer read.
    xh.segment(input_size, h).array() = o * tanh_c.array();
}

// Each layer needs 4H(in + H) matrix values plus 4H biases, H initial hidden and H initial cell
// values. Example: one layer, input 1, H = 16, one output gives 1088 + 96 + 17 = 1201.
long LSTM::expected_weight_count(int out_channels, int num_layers, int input_size, int hidden_size)
{
    long count = 0;
    for (int l = 0; l < num_layers; ++l)
    {
        const long in = l == 0 ? input_size : hidden_size;
        count += 4L * hidden_size * (in + hidden_size) + 6L * hidden_size;
    }
    return count + static_cast<long>(out_channels) * (hidden_size + 1);
}

LSTM::LSTM(int in_channels_, int out_channels_, int num_layers, int input_size, int hidden_size,
           const std::vector<float>& weights, double expected_sample_rate_)
    : DSP(in_channels_, out_channels_, expected_sample_rate_)
{
    if (num_layers < 0 || input_size < 1 || hidden_size < 1)
        throw std::runtime_error("LSTM: num_layers must not be negative, and input_size and hidden_size must be "
                                 "positive");
    // When in_channels < input_size, the extra input entries are never written and stay zero.
    if (in_channels > input_size)
        throw std::runtime_error("LSTM: in_channels (" + std::to_string(in_channels) +
                                 ") must not exceed input_size (" + std::to_string(input_size) + ")");
    const long needed = expected_weight_count(out_channels, num_layers, input_size, hidden_size);
    // Values past the needed count are ignored.
    if (static_cast<long>(weights.size()) < needed)
        throw std::runtime_error("LSTM: weight list has " + std::to_string(weights.size()) +
                                 " values, but the configuration needs " + std::to_string(needed));
    // The fast-tanh choice is read once here, and each cell's kernel is fixed by it at
    // construction.
    const bool fast = activations::Activation::using_fast_tanh;
    WeightIterator it = weights.cbegin();
    for (int l = 0; l < num_layers; ++l)
        cells.emplace_back(l == 0 ? input_size : hidden_size, hidden_size, it, fast);
    head_weight.resize(out_channels, hidden_size);
    for (int o = 0; o < out_channels; ++o)
        for (int k = 0; k < hidden_size; ++k)
            head_weight(o, k) = next(it);
    head_bias.resize(out_channels);
    for (int o = 0; o < out_channels; ++o)
        head_bias(o) = next(it);
    input = Eigen::VectorXf::Zero(input_size);
    output_values = Eigen::VectorXf::Zero(out_channels);
}

void LSTM::step()
{
    // With zero layers the model passes input through. Example: input size 2 and 3 outputs copy 2
    // values and zero the third.
    if (cells.empty())
    {
        const long copied = std::min<long>(input.size(), out_channels);
        output_values.head(copied) = input.head(copied);
        output_values.tail(out_channels - copied).setZero();
        return;
    }
    cells[0].process_(input.data());
    for (size_t l = 1; l < cells.size(); ++l)
        cells[l].process_(cells[l - 1].hidden());
    const int h = cells.back().get_hidden_size();
    const float* hidden = cells.back().hidden();
    // The head accumulates bias then fma terms in the same order as run_one_cell, so both paths
    // give the same output.
    for (int o = 0; o < out_channels; ++o)
    {
        float sum = head_bias(o);
        for (int k = 0; k < h; ++k)
            sum = std::fma(head_weight(o, k), hidden[k], sum);
        output_values(o) = sum;
    }
}

void LSTM::process(float** in, float** out, int num_frames)
{
    if (cells.size() == 1 && in_channels == 1 && out_channels == 1 && num_frames > 0 &&
        cells[0].process_block_with_head(in[0], out[0], num_frames, head_weight.data(), head_bias(0)))
    {
        // This leaves input and output_values holding the last frame, as the per-frame path would.
        input(0) = in[0][num_frames - 1];
        output_values(0) = out[0][num_frames - 1];
        recover_non_finite_state();
        return;
    }
    for (int t = 0; t < num_frames; ++t)
    {
        for (int c = 0; c < in_channels; ++c)
            input(c) = in[c][t];
        step();
        for (int c = 0; c < out_channels; ++c)
            out[c][t] = output_values(c);
    }
    // The check runs once per block, so a non-finite value carries through the rest of that
    // block's outputs.
    recover_non_finite_state();
}

void LSTM::recover_non_finite_state()
{
    bool finite = true;
    for (const LSTMCell& cell : cells)
        finite = finite && cell.state_is_finite();
    if (finite)
        return;
    // Every cell is restored, not only the one whose state went bad.
    for (LSTMCell& cell : cells)
        cell.load_recovery_state();
    // The input of the next step is written before it is read; clear a bad value anyway.
    input.setZero();
}

bool LSTM::state_is_initial() const
{
    for (const LSTMCell& cell : cells)
        if (!cell.state_is_initial())
            return false;
    return true;
}

void LSTM::Reset(double sample_rate, int max_buffer_size_)
{
    // Skips the recomputation when there are no cells or the recovery state was already worked out
    // for this block size and prewarm setting.
    if (cells.empty() || (recovery_block_size == max_buffer_size_ && recovery_prewarmed == prewarm_on_reset))
    {
        DSP::Reset(sample_rate, max_buffer_size_);
        return;
    }
    // Run the Reset a freshly loaded model would get, keep its result, then give
    // back the state this one had and Reset that as usual.
    const bool fresh = state_is_initial();
    std::vector<Eigen::VectorXf> kept;
    for (const LSTMCell& cell : cells)
    {
        kept.emplace_back(2L * cell.get_hidden_size());
        cell.get_state(kept.back().data());
    }
    // Starting from the weights' state makes DSP::Reset produce what a freshly loaded model would
    // have.
    for (LSTMCell& cell : cells)
        cell.load_initial_state();
    DSP::Reset(sample_rate, max_buffer_size_);
    for (LSTMCell& cell : cells)
        cell.save_recovery_state();
    recovery_block_size = max_buffer_size_;
    recovery_prewarmed = prewarm_on_reset;
    // When the running state was the initial one, the state DSP::Reset just produced is already
    // the right one to keep.
    if (fresh)
        return; // the kept state was the initial one: this already is its Reset
    for (size_t l = 0; l < cells.size(); ++l)
        cells[l].set_state(kept[l].data());
    // The kept state is restored, then prewarmed itself when prewarm_on_reset is set.
    if (prewarm_on_reset)
        prewarm();
}

int LSTM::GetPrewarmSamples()
{
    // Half a second at the file's rate; a file may claim any rate, so the count is capped
    // at half a second of the fastest rate a host runs (768 kHz) before it becomes an int.
    constexpr double kMostSamples = 0.5 * 768000.0;
    // Example: 48000 Hz gives 24000 samples, 2 MHz is capped at 384000, and a rate of 1 Hz gives
    // 0.5, which returns 1.
    const double half = std::min(0.5 * expected_sample_rate, kMostSamples);
    return half >= 1.0 ? static_cast<int>(half) : 1;
}

std::unique_ptr<DSP> LSTMConfig::create(std::vector<float> weights, double sample_rate)
{
    return std::make_unique<LSTM>(in_channels, out_channels, num_layers, input_size, hidden_size, weights,
                                  sample_rate);
}

// at throws when a required key is missing, while both channel counts default to 1.
std::unique_ptr<LSTMConfig> parse_config_json(const nlohmann::json& config)
{
    auto result = std::make_unique<LSTMConfig>();
    result->num_layers = config.at("num_layers").get<int>();
    result->input_size = config.at("input_size").get<int>();
    result->hidden_size = config.at("hidden_size").get<int>();
    result->in_channels = config.value("in_channels", 1);
    result->out_channels = config.value("out_channels", 1);
    return result;
}

std::unique_ptr<ModelConfig> create_config(const nlohmann::json& config, double /*sample_rate*/)
{
    return parse_config_json(config);
}

// Registers the parser under "LSTM" during static initialization.
ConfigParserHelper parser_registration("LSTM", create_config);
} // namespace nam::lstm
