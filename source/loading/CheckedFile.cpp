/*
 * Wraps a checked descriptor in a JUCE InputStream and turns a refusal into message text. Each
 * stream holds a shared pointer to its CheckedFile, so the descriptor stays open while any stream
 * lives. Every stream keeps its own position and reads through readAt, so several streams over one
 * file move independently.
 */
#include "CheckedFile.h"

namespace vantoli
{
namespace
{
class CheckedFileStream final : public juce::InputStream
{
public:
    explicit CheckedFileStream (std::shared_ptr<const CheckedFile> f) : file (std::move (f)) {}

    juce::int64 getTotalLength() override { return file->getSize(); }
    bool isExhausted() override { return position >= file->getSize(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        // Seeking never fails: the position is clamped to 0 through the checked size. For example,
        // -5 lands at 0, and size + 100 lands at size, where isExhausted turns true.
        position = juce::jlimit ((juce::int64) 0, file->getSize(), newPosition);
        return true;
    }

    int read (void* destination, int bytes) override
    {
        if (bytes <= 0)
            return 0;
        const int got = file->readAt (position, destination, bytes);
        // readAt's -1 for an error and its 0 at the end both come out as 0, which callers take as
        // the end of the stream; the position is not advanced.
        if (got <= 0)
            return 0;
        position += got;
        return got;
    }

private:
    const std::shared_ptr<const CheckedFile> file;
    juce::int64 position = 0;
};
} // namespace

std::unique_ptr<juce::InputStream> CheckedFile::createInputStream (std::shared_ptr<const CheckedFile> file)
{
    return std::make_unique<CheckedFileStream> (std::move (file));
}

juce::String refusalText (CheckedFile::Refusal refusal, juce::int64 maxBytes, const char* whatMayHaveIt)
{
    switch (refusal)
    {
        case CheckedFile::Refusal::notRegular:
            return "the file is not a regular file.";
        case CheckedFile::Refusal::tooLarge:
            // The shift gives whole megabytes, rounded down: 256 << 20 reads "256 MB".
            return "the file is larger than the " + juce::String (maxBytes >> 20) + " MB " + whatMayHaveIt + " may have.";
        case CheckedFile::Refusal::unreadable:
            return "the file could not be opened.";
        // Both give empty text; callers word a missing file themselves.
        case CheckedFile::Refusal::none:
        case CheckedFile::Refusal::missing:
            break;
    }
    return {};
}
} // namespace vantoli
