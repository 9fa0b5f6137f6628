#include "HarnessOptions.h"

#include <cstdlib>

namespace vantoli::harness
{
namespace
{
bool readNumber (const std::string& text, double low, double high, double& value)
{
    char* end = nullptr;
    const double v = std::strtod (text.c_str(), &end);
    if (text.empty() || end == nullptr || *end != 0 || ! (v >= low && v <= high))
        return false;
    value = v;
    return true;
}
} // namespace

std::optional<Options> parseOptions (const std::vector<std::string>& arguments, std::string& error)
{
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& a = arguments[i];
        const auto value = [&] () -> const std::string* {
            return i + 1 < arguments.size() ? &arguments[++i] : nullptr;
        };
        if (a == "--audio")
            options.audio = true;
        else if (a == "--window")
            options.window = true;
        else if (a == "--rate" || a == "--block" || a == "--chain" || a == "--state" || a == "--t3k-origin"
                 || a == "--t3k-client-id" || a == "--sign-in" || a == "--pick-file")
        {
            const auto* v = value();
            if (v == nullptr)
            {
                error = a + " needs a value";
                return std::nullopt;
            }
            double number = 0;
            if (a == "--rate" && ! readNumber (*v, 8000.0, 768000.0, options.rate))
                error = "--rate must be a sample rate between 8000 and 768000";
            else if (a == "--block" && ! readNumber (*v, 1.0, 65536.0, number))
                error = "--block must be a whole number of samples between 1 and 65536";
            else if (a == "--block")
                options.block = (int) number;
            else if (a == "--chain")
                options.chainFile = *v;
            else if (a == "--state")
                options.stateFile = *v;
            else if (a == "--t3k-origin")
                options.t3kOrigin = *v;
            else if (a == "--pick-file")
                options.pickFile = *v;
            else if (a == "--t3k-client-id")
                options.t3kClientId = *v;
            else if (a == "--sign-in" && (*v == "window" || *v == "headless"))
                options.headlessSignIn = *v == "headless";
            else if (a == "--sign-in")
                error = "--sign-in must be window or headless";
            if (! error.empty())
                return std::nullopt;
        }
        else
        {
            error = "unknown argument " + a;
            return std::nullopt;
        }
    }
    return options;
}
} // namespace vantoli::harness
