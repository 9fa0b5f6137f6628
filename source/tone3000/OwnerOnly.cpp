/*
 * Sets a path to owner-only permissions: rwx for a folder, read and write for anything else.
 */
#include "OwnerOnly.h"

#include <sys/stat.h>

namespace vantoli
{
bool restrictToOwner (const juce::File& fileOrFolder)
{
    const auto mode = fileOrFolder.isDirectory() ? S_IRWXU : (S_IRUSR | S_IWUSR);
    return ::chmod (fileOrFolder.getFullPathName().toRawUTF8(), mode) == 0;
}
} // namespace vantoli
