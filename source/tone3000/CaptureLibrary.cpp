#include "CaptureLibrary.h"

#include "LineEnds.h"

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

    juce::var stringList (const juce::StringArray& strings)
    {
        juce::Array<juce::var> list;
        for (const auto& s : strings)
            list.add (s);
        return list;
    }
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
    const auto extension = lastSegment.fromLastOccurrenceOf (".", false, false).toLowerCase();
    if (extension.isEmpty() || extension.length() >= 6 || ! extension.containsOnly ("abcdefghijklmnopqrstuvwxyz0123456789"))
        return "nam";
    return extension;
}

juce::String captureFileName (const juce::String& modelName, const juce::String& downloadUrl)
{
    return legalPathComponent (modelName, "model") + "." + captureExtension (downloadUrl);
}

juce::File sidecarFileFor (const juce::File& captureFile)
{
    return captureFile.getSiblingFile (captureFile.getFileNameWithoutExtension() + ".t3k.json");
}

bool isIrFile (const juce::File& file)
{
    return file.hasFileExtension (".wav");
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
    object->setProperty ("tone_id", tone.id);
    object->setProperty ("title", tone.title);
    object->setProperty ("description", tone.description);
    object->setProperty ("gear", tone.gear);
    object->setProperty ("format", tone.format);
    object->setProperty ("license", tone.license);
    object->setProperty ("url", tone.url);
    object->setProperty ("creator", tone.creator);
    object->setProperty ("creator_avatar_url", tone.creatorAvatarUrl);
    object->setProperty ("images", stringList (tone.images));
    object->setProperty ("makes", stringList (tone.makes));
    object->setProperty ("tags", stringList (tone.tags));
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
