/*
 * Gives page requests immediate replies without any network: each reply has the event name and
 * shape the page expects from the real jobs, with empty lists and `message` as the error.
 */
#include "Tone3000Jobs.h"

#include "VarObject.h"

namespace vantoli
{
void Tone3000Unavailable::signIn (const PageMailbox& mailbox)
{
    mailbox.send ("error", makeObject ({ { "message", message } }));
}

// Still goes through sendForBrowse, so a reply to a superseded browse is dropped, just as real
// results are.
void Tone3000Unavailable::browse (const juce::StringArray&, int generation, bool append, const PageMailbox& mailbox)
{
    mailbox.sendForBrowse (generation, "browseResults",
                           makeObject ({ { "tones", juce::Array<juce::var>() }, { "total", 0 }, { "page", 0 },
                                     { "totalPages", 0 }, { "append", append }, { "error", message } }));
}

void Tone3000Unavailable::fetchModels (const juce::String& toneId, const PageMailbox& mailbox)
{
    mailbox.send ("modelsResult", makeObject ({ { "toneId", toneId }, { "models", juce::Array<juce::var>() }, { "error", message } }));
}

void Tone3000Unavailable::apply (const ApplyRequest& request, const PageMailbox& mailbox)
{
    mailbox.send ("applyState", makeObject ({ { "modelId", request.modelId }, { "state", "error" }, { "message", message } }));
}

void Tone3000Unavailable::favorite (const juce::String& toneId, bool favorite, const PageMailbox& mailbox)
{
    // Reports the opposite of the requested value with `reverted`, the same shape UiProtocol sends
    // when signed out.
    mailbox.send ("favoriteState", makeObject ({ { "toneId", toneId }, { "favorite", ! favorite }, { "reverted", true }, { "error", message } }));
}

void Tone3000Unavailable::history (const PageMailbox& mailbox)
{
    // History answers with an empty list and no error.
    mailbox.send ("historyResult", makeObject ({ { "entries", juce::Array<juce::var>() } }));
}
} // namespace vantoli
