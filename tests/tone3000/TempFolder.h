#pragma once

#include <juce_core/juce_core.h>

namespace vantoli::test
{
// A fresh folder that is removed with its contents when the test ends.
class TempFolder
{
public:
    TempFolder() : folder (juce::File::createTempFile ("vantoli-t3k")) { (void) folder.createDirectory(); }
    ~TempFolder() { (void) folder.deleteRecursively(); }

    const juce::File& get() const { return folder; }
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

private:
    juce::File folder;
};

// The file's bytes as they are on disk, line ends included.
inline std::string rawText (const juce::File& file)
{
    juce::MemoryBlock bytes;
    (void) file.loadFileAsData (bytes);
    return bytes.toString().toStdString();
}

// True when every line feed in the text follows a carriage return, and there is one.
inline bool hasOnlyCrLfLineEnds (const std::string& text)
{
    bool any = false;
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\n')
        {
            if (i == 0 || text[i - 1] != '\r')
                return false;
            any = true;
        }
        else if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            return false;
    }
    return any;
}
} // namespace vantoli::test
