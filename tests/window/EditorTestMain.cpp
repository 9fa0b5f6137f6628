// The main of the editor's tests: JUCE's Linux web view runs WebKitGTK in a child process
// that starts this program again with --juce-gtkwebkitfork-child.
#include <juce_gui_extra/juce_gui_extra.h>

#include "JuceTestEnvironment.h"

namespace juce
{
extern int juce_gtkWebkitMain (int argc, const char* argv[]);
}

int main (int argc, char** argv)
{
    if (argc >= 2 && std::string (argv[1]) == "--juce-gtkwebkitfork-child")
        return juce::juce_gtkWebkitMain (argc, const_cast<const char**> (argv));
    // An application of its own: JUCE then installs its forgiving X error handlers (a bare
    // virtual display lacks atoms a window manager would define), and the web view's child
    // starts this program afresh instead of continuing a copy of it.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new vantoli::test::JuceEnvironment());
    return RUN_ALL_TESTS();
}
