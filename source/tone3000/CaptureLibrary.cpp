#include "CaptureLibrary.h"

#include "BoundedJson.h"
#include "FileKinds.h"
#include "JsonReading.h"
#include "JsonValues.h"
#include "LineEnds.h"
#include "RegularFileRead.h"
#include "ToneFields.h"
#include "Utf8Text.h"

namespace vantoli::library
{
namespace
{
    // The name, with ".t3k.json" or "." + extension + ".part" after it, stays within
    // the 255 bytes most file systems allow for one name.
    constexpr int maxNameBytes = 240;

    juce::String withoutControlCharacters (const juce::String& text)
    {
        juce::String result;
        result.preallocateBytes (text.getNumBytesAsUTF8());
        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto c = p.getAndAdvance();
            if (c >= 32)
                result += juce::String::charToString (c);
        }
        return result;
    }

    // Trims white space, then drops trailing dots and spaces (which Windows strips
    // from names, so two names could meet in one file).
    juce::String tidy (juce::String text)
    {
        text = text.trim();
        while (text.endsWithChar ('.') || text.endsWithChar (' '))
            text = text.dropLastCharacters (1).trim();
        return text;
    }

    // The longest start of the text, in whole characters, that fits in the bytes.
    juce::String cutToUtf8Bytes (const juce::String& text, int maxBytes)
    {
        int bytes = 0, characters = 0;
        for (auto p = text.getCharPointer(); ! p.isEmpty(); ++characters)
        {
            bytes += (int) juce::CharPointer_UTF8::getBytesRequiredFor (p.getAndAdvance());
            if (bytes > maxBytes)
                return text.substring (0, characters);
        }
        return text;
    }

    // At most maxLength characters and maxBytes UTF-8 bytes, tidied again after a cut.
    juce::String cutToFit (juce::String text, int maxLength, int maxBytes)
    {
        if (text.length() > maxLength)
            text = tidy (text.substring (0, juce::jmax (0, maxLength)));
        if (text.getNumBytesAsUTF8() > (size_t) maxBytes)
            text = tidy (cutToUtf8Bytes (text, maxBytes));
        return text;
    }

    bool isReservedDeviceName (const juce::String& text)
    {
        const auto base = text.upToFirstOccurrenceOf (".", false, false).trim().toUpperCase();
        if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL")
            return true;
        return base.length() == 4 && (base.startsWith ("COM") || base.startsWith ("LPT"))
            && base[3] >= '1' && base[3] <= '9';
    }

    // The kinds of file the chain loads: captures, and impulse responses.
    bool isLoadableExtension (const juce::String& extension)
    {
        return extension == "nam" || isImpulseResponseExtension (extension);
    }

    // A description is a few kilobytes; anything far larger is not one of ours.
    constexpr juce::int64 maxSidecarBytes = 1024 * 1024;
} // namespace

juce::String legalPathComponent (const juce::String& name, const juce::String& fallback, int maxLength)
{
    const auto result = cutToFit (tidy (withoutControlCharacters (juce::File::createLegalFileName (name))), maxLength,
                                  maxNameBytes);
    if (result.isEmpty())
        return fallback;
    // JUCE's getChildFile takes a name starting with "~" for a home folder.
    if (isReservedDeviceName (result) || result.startsWithChar ('~'))
        return "_" + cutToFit (result, maxLength - 1, maxNameBytes - 1);
    return result;
}

juce::String toneFolderName (const juce::String& title, const juce::String& toneId)
{
    // The id comes from the service as the title does: it is made legal too.
    return legalPathComponent (title.isNotEmpty() ? title : toneId, legalPathComponent (toneId, "Captures"));
}

juce::String captureExtension (const juce::String& downloadUrl)
{
    const auto lastSegment = downloadUrl.upToFirstOccurrenceOf ("?", false, false).fromLastOccurrenceOf ("/", false, false);
    if (! lastSegment.containsChar ('.'))
        return "nam";
    const auto extension = lastSegment.fromLastOccurrenceOf (".", false, false).toLowerCase();
    return isLoadableExtension (extension) ? extension : juce::String ("nam");
}

juce::String captureFileName (const juce::String& modelName, const juce::String& downloadUrl, int copy)
{
    const auto name = legalPathComponent (modelName, "model");
    const auto extension = "." + captureExtension (downloadUrl);
    if (copy <= 1)
        return name + extension;
    const auto suffix = " (" + juce::String (copy) + ")";
    const auto shortened = cutToFit (name, 96 - suffix.length(), maxNameBytes - (int) suffix.getNumBytesAsUTF8());
    return (shortened.isNotEmpty() ? shortened : juce::String ("model")) + suffix + extension;
}

bool isDownloadOf (const juce::File& captureFile, const juce::String& toneId, const juce::String& modelId)
{
    const auto bytes = readRegularFile (sidecarFileFor (captureFile), maxSidecarBytes);
    if (! bytes.has_value())
        return false;
    const auto description = json::parseBounded (textFromUtf8 (*bytes));
    return description.isObject() && description["tone_id"].isString() && description["model_id"].isString()
        && description["tone_id"].toString() == toneId && description["model_id"].toString() == modelId;
}

juce::File captureFileFor (const juce::File& toneFolder, const juce::String& toneId, const T3kModel& model)
{
    for (int copy = 1; copy <= maxCopies; ++copy)
    {
        const auto file = toneFolder.getChildFile (captureFileName (model.name, model.modelUrl, copy));
        // A link counts as taken even when it leads nowhere.
        if (! file.exists() && ! file.isSymbolicLink())
            return file;
        if (file.existsAsFile() && isDownloadOf (file, toneId, model.id))
            return file;
    }
    return {};
}

juce::File sidecarFileFor (const juce::File& captureFile)
{
    return captureFile.getSiblingFile (captureFile.getFileNameWithoutExtension() + ".t3k.json");
}

bool isIrFile (const juce::File& file)
{
    return isImpulseResponseExtension (file.getFileExtension());
}

juce::String isoTimeWithOffset (juce::Time time)
{
    auto text = juce::String::formatted ("%04d-%02d-%02dT%02d:%02d:%02d.%03d", time.getYear(), time.getMonth() + 1,
                                         time.getDayOfMonth(), time.getHours(), time.getMinutes(), time.getSeconds(),
                                         time.getMilliseconds());
    // JUCE's own offset text drops the sign of offsets below one hour west of UTC.
    const int offsetMinutes = time.getUTCOffsetSeconds() / 60;
    if (offsetMinutes == 0)
        return text + "Z";
    const int absolute = std::abs (offsetMinutes);
    return text + (offsetMinutes < 0 ? "-" : "+") + juce::String::formatted ("%02d:%02d", absolute / 60, absolute % 60);
}

juce::String sidecarText (const T3kTone& tone, const T3kModel& model, juce::Time downloadedAt)
{
    auto* object = new juce::DynamicObject();
    const juce::var root (object);
    for (const auto& field : toneFields::texts)
        if (field.description != nullptr)
            object->setProperty (field.description, tone.*field.member);
    for (const auto& field : toneFields::lists)
        if (field.description != nullptr)
            object->setProperty (field.description, makeArray (tone.*field.member));
    object->setProperty ("model_id", model.id);
    object->setProperty ("model_name", model.name);
    object->setProperty ("model_size", model.size);
    object->setProperty ("architecture", model.architecture);
    object->setProperty ("downloaded_at", isoTimeWithOffset (downloadedAt));
    return withCrLfLineEnds (juce::JSON::toString (root, false));
}

void writeSidecar (const T3kTone& tone, const T3kModel& model, const juce::File& captureFile)
{
    if (! captureFile.existsAsFile())
        return;
    (void) sidecarFileFor (captureFile).replaceWithText (sidecarText (tone, model, juce::Time::getCurrentTime()), false,
                                                        false, "\r\n");
}
} // namespace vantoli::library
