# Warnings for our own targets; JUCE's and Eigen's own code is not held to them.
add_library(vantoli_warnings INTERFACE)
target_compile_options(vantoli_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
    -Wno-missing-field-initializers)
