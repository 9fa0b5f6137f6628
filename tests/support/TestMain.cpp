/*
 * Runs all tests with JUCE's message manager set up around them.
 */
#include "JuceTestEnvironment.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new vantoli::test::JuceEnvironment());
    return RUN_ALL_TESTS();
}
