// Fuzzes what the page may post to the plug-in: the body is read as the page server reads
// it, then the event goes to the window protocol of a real processor, whose chain loads
// (when the event asks for one) settle before two blocks are processed. The protocol has
// said `ready` and a page is showing, so every answer is built, written as the page
// server writes it and read back by a strict JSON parser. The posted payload itself is
// written and read back too, since it comes back in `restore`.
#include "FuzzProcessor.h"
#include "PageEvent.h"
#include "PageJson.h"
#include "UiProtocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace
{
void mustReadBack (const juce::var& value)
{
    if (! nlohmann::json::accept (vantoli::toPageJson (value)))
        std::abort();
}

struct DiscardingTransport : vantoli::UiTransport
{
    void emitToPage (const juce::String& name, const juce::var& payload) override
    {
        mustReadBack (payload);
        (void) name;
    }
    bool isPageShowing() const override { return true; }
};

vantoli::UiProtocol& protocol()
{
    static DiscardingTransport transport;
    static auto* p = [] {
        auto* created = new vantoli::UiProtocol (vantoli::fuzz::processor(), transport);
        created->handlePageEvent ("ready", {});
        return created;
    }();
    return *p;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    protocol();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto event = vantoli::readPageEvent (std::string_view (reinterpret_cast<const char*> (data), size));
    if (! event.has_value() || event->name == "hostSpace")
        return 0;
    mustReadBack (event->payload);
    protocol().handlePageEvent (event->name, event->payload);
    protocol().tick();
    vantoli::fuzz::settleAndProcess (vantoli::fuzz::processor());
    return 0;
}
