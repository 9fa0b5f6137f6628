/*
 * Holds the command-line text of vantoli-render and turns argv into a RenderOptions, stopping at
 * the first problem with a message for the user. parse treats anything not starting with -- as a
 * path and every -- option as taking exactly one value; help is the usage line followed by the
 * longer explanation.
 */
#include "RenderOptions.h"

const char* RenderOptions::usage()
{
    return "usage: vantoli-render IN.wav OUT.wav [--chain CHAIN.json] [--state STATE.bin] [--param ID=VALUE]...\n"
           "                      [--rate R] [--block N] [--out-channels 1|2] [--save-state FILE] [--timeout SECONDS]";
}

juce::String RenderOptions::help()
{
    // Starting from usage() keeps the short form printed on a parse error identical to the first
    // lines of the help.
    return juce::String (usage()) + "\n"
           "       vantoli-render --help | --version\n"
           "\n"
           "Drives the plug-in's processor offline, exactly as a host does: restores the state, sets the\n"
           "parameters, loads the chain, then processes IN.wav (1 or 2 channels) in blocks and writes what came\n"
           "out to OUT.wav as 32-bit float. Prints each slot's state, the latency in samples and the real-time\n"
           "factor of the processing. A render that takes more than a few seconds shows its progress on\n"
           "standard error when that is a terminal.\n"
           "\n"
           "options:\n"
           "  --chain CHAIN.json   the chain description to load (a regular file of at most 16 MB)\n"
           "  --state STATE.bin    a saved plug-in state to restore first\n"
           "  --param ID=VALUE     set a parameter by its id, in its own units (e.g. output=-6); repeatable\n"
           "  --rate R             the sample rate to run at (default: IN.wav's)\n"
           "  --block N            samples per block (default 512)\n"
           "  --out-channels 1|2   output channels (default: as many as IN.wav has)\n"
           "  --save-state FILE    write the plug-in's state after the render\n"
           "  --timeout SECONDS    how long the chain may take to load (default 60)\n"
           "  --help               print this and exit\n"
           "  --version            print the version and exit\n"
           "\n"
           "exit status:\n"
           "  0  rendered (a slot that failed to load is reported, and rendered empty)\n"
           "  1  a file could not be read or written, the plug-in refused the channels or a parameter id,\n"
           "     or the chain did not load in time\n"
           "  2  the command line was not understood\n";
}

namespace
{
std::optional<double> number (const juce::String& text)
{
    // Only digits, signs, a point and an exponent letter are allowed after trimming, so text like
    // 48k or an empty value is refused before parsing.
    const auto t = text.trim();
    if (t.isEmpty() || ! t.containsOnly ("0123456789.-+eE"))
        return std::nullopt;
    return t.getDoubleValue();
}

// Relative paths are resolved against the working directory at the time of parsing.
juce::File fileArgument (const juce::String& text) { return juce::File::getCurrentWorkingDirectory().getChildFile (text); }
} // namespace

std::optional<juce::String> RenderOptions::parse (int argc, char** argv, RenderOptions& o)
{
    std::vector<juce::String> positional;
    // Options may come in any order and among the paths; a repeated option overwrites the earlier
    // value, except --param, which appends.
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg { juce::CharPointer_UTF8 (argv[i]) };
        if (! arg.startsWith ("--"))
        {
            positional.push_back (arg);
            continue;
        }
        // Checked before the option name, so a lone trailing option, known or not, is reported as
        // missing its value.
        if (i + 1 >= argc)
            return "missing value for " + arg;
        const juce::String value { juce::CharPointer_UTF8 (argv[++i]) };

        if (arg == "--chain")
            o.chain = fileArgument (value);
        else if (arg == "--state")
            o.state = fileArgument (value);
        else if (arg == "--save-state")
            o.saveState = fileArgument (value);
        else if (arg == "--param")
        {
            // Splits at the first =, so a=b=c gives id a and the value b=c, which number refuses.
            const auto id = value.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto v = number (value.fromFirstOccurrenceOf ("=", false, false));
            if (id.isEmpty() || ! value.contains ("=") || ! v)
                return "--param needs ID=VALUE, got \"" + value + "\"";
            // The value is narrowed from double to float and stays in the parameter's own units.
            o.parameters.emplace_back (id, (float) *v);
        }
        else if (arg == "--rate")
        {
            const auto v = number (value);
            if (! v || *v <= 0.0)
                return "--rate needs a positive sample rate";
            o.rate = *v;
        }
        else if (arg == "--block")
        {
            const auto v = number (value);
            // Rejects fractions; e.g. 2.5 fails the floor test, while 256 or 2.56e2 pass.
            if (! v || *v < 1.0 || *v != std::floor (*v))
                return "--block needs a whole number of at least 1";
            o.block = (int) *v;
        }
        else if (arg == "--out-channels")
        {
            // An exact text comparison, so 2.0 or a padded value is refused.
            if (value != "1" && value != "2")
                return "--out-channels must be 1 or 2";
            o.outChannels = value.getIntValue();
        }
        else if (arg == "--timeout")
        {
            const auto v = number (value);
            // Zero is accepted; only negative or non-numeric values are refused.
            if (! v || *v < 0.0)
                return "--timeout needs a number of seconds";
            o.timeoutSeconds = *v;
        }
        else
            return "unknown option " + arg;
    }
    // Exactly two paths are required, taken as input then output.
    if (positional.size() != 2)
        return juce::String ("expected IN.wav and OUT.wav");
    o.input = fileArgument (positional[0]);
    o.output = fileArgument (positional[1]);
    return std::nullopt;
}
