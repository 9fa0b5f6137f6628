/*
 * Performs one HTTP exchange and turns it into a Response. perform copies the Request into a
 * detail::Exchange, adds the fixed headers, gathers the body in memory through TextSink and maps
 * each transfer outcome to an error text. A transfer that ends without an answer sets only the
 * error. An answer with a failing status keeps its body and takes its error from the body's
 * "error_description" or "error", else "HTTP <status>".
 */
#include "Http.h"

#include <string>

#include "HttpTransfer.h"
#include "BoundedJson.h"
#include "JsonReading.h"
#include "Utf8Text.h"

namespace vantoli::http
{
juce::var Response::json() const
{
    // Parsing is limited to maxAnswerNesting levels of nesting.
    return json::parseBounded (body, maxAnswerNesting);
}

juce::String userAgent()
{
    // The product token sent as the User-Agent header of every request.
    return juce::String ("Vantoli/") + VANTOLI_VERSION;
}

namespace
{
juce::String errorFromBody (const Response& response)
{
    const auto parsed = response.json();
    if (! parsed.isObject())
        return {};

    const auto description = parsed.getProperty ("error_description", {}).toString();
    return description.isNotEmpty() ? description : parsed.getProperty ("error", {}).toString();
}

// Keeps the answer in memory; the channel's cap bounds it.
class TextSink final : public detail::BodySink
{
public:
    // Accepts any status and announced length; the channel's limits, not this sink, cap the size.
    bool begin (int, juce::int64) override { return true; }

    bool write (const char* data, size_t size) override
    {
        bytes.append (data, size);
        return true;
    }

    std::string bytes;
};

juce::String failureText (const detail::Result& result, const Limits& limits)
{
    using detail::Outcome;
    switch (result.outcome)
    {
        // refused passes on the transfer's own text; the other cases name the host and, for size
        // and time, the limit of the request's channel.
        case Outcome::refused:          return result.problem;
        case Outcome::tooLarge:         return "The answer from " + result.host + " is larger than " + sizeText (limits.maxBytes);
        case Outcome::timedOut:         return "No complete answer from " + result.host + " within " + durationText (limits.deadlineMs);
        case Outcome::stalled:
        case Outcome::cutShort:         return "The answer from " + result.host + " was cut short";
        case Outcome::cancelled:        return "The request was cancelled";
        case Outcome::answered:
        case Outcome::noAnswer:
        case Outcome::tooManyRedirects:
        case Outcome::stoppedAtRedirect:
        // These cases, answered included, fall through to the generic "No response from" text;
        // perform calls this only when the outcome is not answered.
        case Outcome::sinkFailed:       break;
    }
    return "No response from " + result.host;
}
} // namespace

Response perform (const Request& request)
{
    detail::Exchange exchange;
    exchange.url = request.url;
    exchange.method = request.method;
    exchange.body = request.body;
    exchange.bearerToken = request.bearerToken;
    exchange.connectTimeoutMs = request.timeoutMs;
    exchange.channel = request.channel;

    auto& lines = exchange.headers;
    if (request.contentType.isNotEmpty())
        lines.add ("Content-Type: " + request.contentType);
    else
        lines.add ("Content-Type:"); // keeps curl from naming a form encoding for a body
    lines.add ("Accept: application/json");
    lines.add ("User-Agent: " + userAgent());

    TextSink sink;
    const auto result = detail::exchange (exchange, sink);

    Response response;
    if (result.outcome != detail::Outcome::answered)
    {
        response.error = failureText (result, request.channel.limits);
        return response;
    }

    response.status = result.status;
    // The bytes are decoded as UTF-8 only after the transfer ends, so a character split across two
    // writes stays whole.
    response.body = textFromUtf8 (std::string_view (sink.bytes.data(), sink.bytes.size()));

    if (! response.isSuccess())
    {
        response.error = errorFromBody (response);
        if (response.error.isEmpty())
            response.error = "HTTP " + juce::String (response.status);
    }

    return response;
}
} // namespace vantoli::http
