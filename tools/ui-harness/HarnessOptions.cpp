/*
 * Turns the harness's command line into an Options value and builds the text printed for --help.
 * parseOptions walks the arguments once, takes the following argument as the value for any option
 * that needs one, and stops at the first problem with the reason in error. readNumber checks
 * numeric values against a closed range. help appends the option list and exit statuses to the
 * shared usage text.
 */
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
    // The empty check is needed because strtod accepts "" as 0 with end on the terminator. The
    // negated range test also rejects NaN, since every comparison with NaN is false. Trailing text
    // such as "48000x" leaves end on 'x' and fails.
    if (text.empty() || end == nullptr || *end != 0 || ! (v >= low && v <= high))
        return false;
    value = v;
    return true;
}
} // namespace

const char* help()
{
    // Built once on first call and kept in a static, so the returned pointer stays valid after
    // help returns.
    static const std::string text = std::string (usage) + "\n"
        "       vantoli-ui-harness --help | --version\n"
        "\n"
        "Runs the plug-in's processor and one window session on the loopback page server, without a host\n"
        "and without a window unless asked. The first line on standard output is \"url: ADDRESS\": open it in\n"
        "any browser. Each event the page posts is logged to standard error as \"page event: NAME\". Runs\n"
        "until SIGINT or SIGTERM (or until the window is closed).\n"
        "\n"
        "options:\n"
        "  --audio                    feed a quiet plucked test signal through the processor at real-time pace\n"
        "  --rate R                   sample rate, 8000 to 768000 (default 48000)\n"
        "  --block N                  samples per block, 1 to 65536 (default 512)\n"
        "  --chain FILE               load this chain description\n"
        "  --state FILE               restore this saved plug-in state first\n"
        "  --window                   also open the plug-in's window (needs a display)\n"
        "  --t3k-origin URL           use another TONE3000 service (https, or http on this computer)\n"
        "  --t3k-client-id ID         the API key to send to it (default: the one built in)\n"
        "  --sign-in window|headless  sign in in a window (default), or by following the sign-in pages' redirects\n"
        "  --pick-file PATH           answer every request to pick a file with this file\n"
        "  --help                     print this and exit\n"
        "  --version                  print the version and exit\n"
        "\n"
        "exit status:\n"
        "  0  stopped by SIGINT, SIGTERM or the window's close button\n"
        "  1  the command line was not understood, a file could not be read, the TONE3000 address was\n"
        "     refused, the page server did not start, or --window found no display\n";
    return text.c_str();
}

std::optional<Options> parseOptions (const std::vector<std::string>& arguments, std::string& error)
{
    Options options;
    for (size_t i = 0; i < arguments.size(); ++i)
    {
        const auto& a = arguments[i];
        // Advances i past the value it hands out, so the loop's ++i lands on the next option.
        // Returns null when the option is the last argument.
        const auto value = [&] () -> const std::string* {
            return i + 1 < arguments.size() ? &arguments[++i] : nullptr;
        };
        // An option given twice keeps its last value: "--rate 44100 --rate 96000" yields 96000.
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
            // Only the failing branches above set error, so this check relies on error being empty
            // when parseOptions is called.
            if (! error.empty())
                return std::nullopt;
        }
        else
        {
            // A value with no option before it, such as a stray file name, also lands here.
            error = "unknown argument " + a;
            return std::nullopt;
        }
    }
    // With no arguments at all, this returns the defaults from Options: a rate of 48000 and a
    // block of 512.
    return options;
}
} // namespace vantoli::harness
