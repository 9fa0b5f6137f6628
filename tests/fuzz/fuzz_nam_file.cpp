// Fuzzes the model loader and every model it builds: the bytes are read as the text of
// a .nam file, the model is built, reset and run for a few blocks, with a size change
// between blocks when it is slimmable. A load that throws is a rejected file; anything
// else that goes wrong (a crash, a sanitizer report, a hang, a huge allocation) is a
// finding.
#include "nam/dsp.h"
#include "nam/get_dsp.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

namespace
{
// Larger models are valid but make the fuzzer crawl; the loader is still run on them.
constexpr int maxChannels = 64;

void run(nam::DSP& model, const std::vector<int>& blocks)
{
    const int ins = model.NumInputChannels(), outs = model.NumOutputChannels();
    if (ins <= 0 || outs <= 0 || ins > maxChannels || outs > maxChannels)
        return;
    std::vector<std::vector<float>> in(static_cast<size_t>(ins), std::vector<float>(64)),
        out(static_cast<size_t>(outs), std::vector<float>(64));
    std::vector<float*> inPtrs, outPtrs;
    for (auto& c : in)
        inPtrs.push_back(c.data());
    for (auto& c : out)
        outPtrs.push_back(c.data());
    float phase = 0.0f;
    for (int frames : blocks)
    {
        for (auto& c : in)
            for (int i = 0; i < frames; ++i)
                c[static_cast<size_t>(i)] = 0.5f * static_cast<float>((i % 17) - 8) / 8.0f + phase;
        phase = -phase + 0.01f;
        model.process(inPtrs.data(), outPtrs.data(), frames);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<nam::DSP> model;
    try
    {
        const auto json = nlohmann::json::parse(data, data + size);
        model = nam::get_dsp(json);
        model->Reset(48000.0, 64);
    }
    catch (const std::exception&)
    {
        return 0;
    }
    run(*model, {64, 1, 17});
    if (auto* slimmable = dynamic_cast<nam::SlimmableModel*>(model.get()))
    {
        for (double s : {0.0, 0.5, 1.0})
        {
            try
            {
                slimmable->SetSlimmableSize(s);
            }
            catch (const std::exception&)
            {
                continue;
            }
            run(*model, {64, 3, 64});
        }
    }
    return 0;
}
