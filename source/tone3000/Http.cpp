#include "Http.h"

#include "HttpStream.h"
#include "JsonReading.h"

namespace vantoli::http
{
juce::var Response::json() const
{
    return json::parseBounded (body, maxAnswerNesting);
}

juce::String userAgent()
{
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
} // namespace

Response perform (const Request& request)
{
    Response response;
    auto url = juce::URL::createWithoutParsing (request.url);

    if (const auto problem = detail::addressProblem (url, request.bearerToken); problem.isNotEmpty())
    {
        response.error = problem;
        return response;
    }

    if (request.body.isNotEmpty())
        url = url.withPOSTData (request.body);

    juce::StringArray lines;
    if (request.bearerToken.isNotEmpty())
        lines.add ("Authorization: Bearer " + request.bearerToken);
    if (request.contentType.isNotEmpty())
        lines.add ("Content-Type: " + request.contentType);
    else if (request.body.isNotEmpty())
        lines.add ("Content-Type:"); // keeps JUCE and curl from naming a form encoding
    lines.add ("Accept: application/json");
    lines.add ("User-Agent: " + userAgent());
    // Without a body curl sends no length at all, which strict servers answer with
    // 400 or 411 for the methods that normally carry one.
    if (request.body.isEmpty() && (request.method == "POST" || request.method == "PUT"))
        lines.add ("Content-Length: 0");

    int status = 0;
    auto stream = detail::openStream (url, detail::headerLines (lines), request.timeoutMs,
                                      request.method, status);
    if (stream == nullptr)
    {
        response.error = "No response from " + url.getDomain();
        return response;
    }

    response.status = status;
    response.body = stream->readEntireStreamAsString();

    if (! response.isSuccess())
    {
        response.error = errorFromBody (response);
        if (response.error.isEmpty())
            response.error = "HTTP " + juce::String (response.status);
    }

    return response;
}
} // namespace vantoli::http
