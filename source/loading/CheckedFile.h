#pragma once

#include <cstdint>
#include <memory>

#include <juce_core/juce_core.h>

namespace vantoli
{
// A file opened for reading whose open descriptor was found to be a regular file (after
// following links) no larger than a limit. It is opened without waiting, so a pipe with
// no writer, a device or a socket is refused at once, and everything read from it goes
// through that one descriptor: a file swapped for another by name after the check is
// never read.
class CheckedFile
{
public:
    enum class Refusal
    {
        none,
        missing,
        notRegular,
        tooLarge,
        unreadable
    };

    // Null, and the reason in `refusal`, when the file is not a regular file of at most
    // maxBytes or cannot be opened.
    static std::shared_ptr<const CheckedFile> open (const juce::File& file, juce::int64 maxBytes, Refusal& refusal);

    ~CheckedFile();
    CheckedFile (const CheckedFile&) = delete;
    CheckedFile& operator= (const CheckedFile&) = delete;

    // The size the descriptor had when it was checked; nothing beyond it is ever read.
    juce::int64 getSize() const noexcept { return size; }

    // Reads up to `bytes` at `position` (never past getSize()): the count read, 0 at the
    // end, -1 when the system reports an error. Safe from several threads at once.
    int readAt (juce::int64 position, void* destination, int bytes) const;

    // A stream over the file with a position of its own; it keeps the file open.
    static std::unique_ptr<juce::InputStream> createInputStream (std::shared_ptr<const CheckedFile> file);

private:
    CheckedFile (std::intptr_t handle, juce::int64 size);

    const std::intptr_t handle; // the platform's descriptor
    const juce::int64 size;
};

// A refusal as the text after a file's name and ": " in a slot's message; the limit is
// named when the file is too large. Empty for Refusal::none and Refusal::missing.
juce::String refusalText (CheckedFile::Refusal refusal, juce::int64 maxBytes, const char* whatMayHaveIt);
} // namespace vantoli
