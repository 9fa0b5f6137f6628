// Fuzzes the names the capture library makes from the service's titles and capture names.
// The input is decoded as JUCE's JSON reader decodes a string (which is how every name
// arrives) and must come out as one usable path component.
#include "CaptureLibrary.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
// Up to the first NUL, character by character, the way the JSON reader copies a string.
juce::String nameFromBytes (const std::uint8_t* data, std::size_t size)
{
    std::vector<char> text (data, data + size);
    text.push_back (0);
    juce::MemoryOutputStream copy;
    for (juce::CharPointer_UTF8 p (text.data()); ! p.isEmpty();)
        copy.appendUTF8Char (p.getAndAdvance());
    return copy.toUTF8();
}

void check (bool invariant)
{
    if (! invariant)
        __builtin_trap();
}

void checkComponent (const juce::String& component, int maxCharacters, size_t maxBytes)
{
    check (component.isNotEmpty());
    check (component != "." && component != "..");
    check (! component.containsChar ('/') && ! component.containsChar ('\\'));
    for (auto p = component.getCharPointer(); ! p.isEmpty();)
        check (p.getAndAdvance() >= 32);
    check (component.length() <= maxCharacters);
    check (component.getNumBytesAsUTF8() <= maxBytes);
    const juce::File library ("/tmp/lib");
    check (library.getChildFile (component).getParentDirectory() == library);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto name = nameFromBytes (data, size);

    checkComponent (vantoli::library::legalPathComponent (name, "fallback"), 96, 240);
    // A tone's folder: the title, else its id, both as the service sent them.
    checkComponent (vantoli::library::toneFolderName (name, name), 96, 240);

    const auto fileName = vantoli::library::captureFileName (name, name);
    const auto extension = vantoli::library::captureExtension (name);
    check (extension.isNotEmpty() && extension.length() <= 5);
    check (fileName.endsWith ("." + extension));
    checkComponent (fileName, 96 + 1 + extension.length(), 240 + 1 + (size_t) extension.length());
    return 0;
}
