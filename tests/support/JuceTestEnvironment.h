#pragma once

#include <memory>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace vantoli::test
{
// JUCE's message manager for a whole test binary: timers, async callbacks and the
// processor need it, and it is created once on the main thread.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};
} // namespace vantoli::test
