/*
 * Loads a .nam file into a NamModel. It first turns on the fast tanh once per process, then
 * refuses machines without AVX2 and missing files. It builds the engine's dsp with nam::get_dsp
 * and fills the model's info from the dsp and the file's metadata. Every failure returns null with
 * a user-facing message in error, and anything thrown while building becomes "file name: what()"
 * text.
 */
#include "CaptureFile.h"

#include <nlohmann/json.hpp>

#include "ThreadCancellation.h"
#include "nam/cpu_features.h"
#include "nam/fast_math.h"
#include "nam/get_dsp.h"

namespace vantoli
{
const char* const noAvx2Message =
    "This build needs a CPU with AVX2 (Intel Haswell / AMD Excavator, 2013 or later). Captures cannot be loaded on this machine.";

void enableNamFastMath()
{
    // A function-local static is initialised once, even when several threads load at the same
    // time.
    static const bool enabled = [] {
        nam::activations::enable_fast_tanh();
        return true;
    }();
    (void) enabled;
}

juce::String metadataString (const nlohmann::json& metadata, const char* key)
{
    if (! metadata.is_object())
        return {};
    const auto it = metadata.find (key);
    if (it == metadata.end() || ! it->is_string())
        return {};
    // The value is trimmed before the placeholder check and kept trimmed when returned.
    const auto value = juce::String::fromUTF8 (it->get_ref<const std::string&>().c_str()).trim();
    static const juce::StringArray placeholders { "", "t3k-null", "t3k-unset", "null", "none", "n/a", "unknown" };
    // The match ignores case, so " N/A " becomes empty.
    if (placeholders.contains (value.toLowerCase()))
        return {};
    return value;
}

juce::String loadErrorText (const juce::File& file, std::exception_ptr thrown)
{
    try
    {
        // The exception is rethrown so its type can be told apart: std::exception gives its what()
        // text, and anything else gives the generic text.
        std::rethrow_exception (thrown);
    }
    catch (const std::exception& e)
    {
        return file.getFileName() + ": " + juce::String::fromUTF8 (e.what());
    }
    catch (...)
    {
        return file.getFileName() + ": unknown error while loading";
    }
}

VANTOLI_CATCHES_THREAD_CANCELLATION
std::unique_ptr<NamModel> loadCapture (const juce::File& file, juce::String& error)
{
    enableNamFastMath();
    error.clear();

    if (! nam::cpu_supports_avx2())
    {
        error = noAvx2Message;
        return nullptr;
    }
    if (! file.existsAsFile())
    {
        error = "File not found: " + file.getFullPathName();
        return nullptr;
    }

    auto model = std::make_unique<NamModel>();
    nam::dspData data;
    try
    {
        model->dsp = nam::get_dsp (std::filesystem::path (file.getFullPathName().toStdString()), data);
    }
    VANTOLI_LET_THREAD_CANCELLATION_THROUGH
    catch (...)
    {
        error = loadErrorText (file, std::current_exception());
        return nullptr;
    }
    // get_dsp can return without throwing yet give no dsp; that case is reported separately.
    if (model->dsp == nullptr)
    {
        error = file.getFileName() + ": model could not be created";
        return nullptr;
    }

    auto& info = model->info;
    auto& dsp = *model->dsp;
    info.expectedSampleRate = dsp.GetExpectedSampleRate();
    if (! data.metadata.is_null())
        info.name = metadataString (data.metadata, "name");
    // The name falls back to the file name when the metadata has no name, a non-string name or a
    // placeholder.
    if (info.name.isEmpty())
        info.name = file.getFileNameWithoutExtension();

    // The slimmable pointer stays set even when the model has no breakpoints. info.slimmable
    // additionally needs at least one breakpoint.
    model->slimmable = dynamic_cast<nam::SlimmableModel*> (model->dsp.get());
    info.slimmable = model->slimmable != nullptr && ! model->slimmable->GetSlimmableSizeBreakpoints().empty();
    info.inputChannels = dsp.NumInputChannels();
    info.outputChannels = dsp.NumOutputChannels();
    return model;
}
} // namespace vantoli
