/*
 * Changes one environment variable while the object lives, then puts back its earlier text, or
 * removes it again, when the object is destroyed.
 */
#pragma once

#include <cstdlib>
#include <string>

namespace vantoli::testing
{
// Sets (or, with nullptr, removes) an environment variable for the scope.
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* variable, const char* value) : name (variable)
    {
        if (const auto* old = std::getenv (name))
            previous = old;
        hadValue = std::getenv (name) != nullptr;
        if (value != nullptr)
            setenv (name, value, 1);
        else
            unsetenv (name);
    }
    ~ScopedEnvironment()
    {
        // The saved text is restored only if the variable existed at construction; otherwise it is
        // unset.
        if (hadValue)
            setenv (name, previous.c_str(), 1);
        else
            unsetenv (name);
    }

private:
    const char* name;
    std::string previous;
    bool hadValue = false;
};
} // namespace vantoli::testing
