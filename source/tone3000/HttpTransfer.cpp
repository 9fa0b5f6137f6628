/*
 * Runs HTTP exchanges on curl's multi interface, one hop per request and per redirect, and formats
 * limits for messages. exchange checks the first address against the channel's policy and then
 * loops. Each pass resets one easy handle, sets it up for the current address, runs it through
 * `run`, and judges the hop from curl's code and the flags onBody set in that hop's Hop. Redirects
 * are followed by this loop rather than by curl, so each target passes the policy, a body stays
 * with its origin, and the token is dropped once the chain leaves the first origin. The sink hears
 * begin only for a non-redirect hop that has a body, then each of its chunks.
 */
#include "HttpTransfer.h"
#include "Utf8Text.h"

#include <chrono>
#include <memory>

#include <curl/curl.h>

namespace vantoli::http
{
// Picks the largest unit that divides exactly: 8388608 gives "8 MiB", 307200 gives "300 KiB", and
// 1536 gives "1536 bytes".
juce::String sizeText (juce::int64 bytes)
{
    constexpr juce::int64 kibibyte = 1024;
    if (bytes >= Limits::mebibyte && bytes % Limits::mebibyte == 0)
        return juce::String (bytes / Limits::mebibyte) + " MiB";
    if (bytes >= kibibyte && bytes % kibibyte == 0)
        return juce::String (bytes / kibibyte) + " KiB";
    return juce::String (bytes) + " bytes";
}

// Picks the largest unit that divides exactly: 300000 gives "5 min", 90000 gives "90 s", and 1500
// gives "1500 ms".
juce::String durationText (int ms)
{
    if (ms >= 60000 && ms % 60000 == 0)
        return juce::String (ms / 60000) + " min";
    if (ms >= 1000 && ms % 1000 == 0)
        return juce::String (ms / 1000) + " s";
    return juce::String (ms) + " ms";
}
} // namespace vantoli::http

namespace vantoli::http::detail
{
namespace
{
using Clock = std::chrono::steady_clock;

// How often a waiting transfer looks at its stop flags: the longest a cancel waits.
constexpr long stopCheckMs = 20;

// A function-local static, so curl_global_init runs once for the whole process, on the first
// exchange, even when several threads arrive together; its result is not checked.
void initialiseCurl()
{
    static const auto initialised = curl_global_init (CURL_GLOBAL_DEFAULT);
    (void) initialised;
}

struct EasyDeleter
{
    void operator() (CURL* easy) const noexcept { curl_easy_cleanup (easy); }
};
struct MultiDeleter
{
    void operator() (CURLM* multi) const noexcept { curl_multi_cleanup (multi); }
};
struct ListDeleter
{
    void operator() (curl_slist* list) const noexcept { curl_slist_free_all (list); }
};

// Only these statuses are followed; any other 3xx, such as 300 or 304, is treated as the answer.
bool isRedirectStatus (long status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks of one answer share.
struct Hop
{
    CURL* easy = nullptr;
    BodySink* sink = nullptr;
    const Exchange* exchange = nullptr;
    // A new Hop is made for every hop, so each redirect's body counts against the cap from zero.
    juce::int64 maxBytes = 0;

    bool started = false;      // the first body byte arrived
    bool discarding = false;   // the body of a redirect, not of the answer
    bool sinkDeclined = false; // begin() wanted no body
    bool sinkFailed = false;
    bool tooLarge = false;
    bool cancelled = false;
    // Includes the bytes of a discarded redirect body.
    juce::int64 received = 0;
    juce::int64 announced = -1;
};

// Either the per-call flag or the channel-wide flag ends the transfer.
bool stopRequested (const Exchange& exchange)
{
    return (exchange.cancel != nullptr && exchange.cancel->load())
           || (exchange.channel.cancel != nullptr && exchange.channel.cancel->load());
}

long responseCode (CURL* easy)
{
    long status = 0;
    curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

juce::String redirectUrl (CURL* easy)
{
    char* location = nullptr;
    if (curl_easy_getinfo (easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || location == nullptr)
        return {};
    return textFromUtf8 (location);
}

// curl's write callback. The item size is ignored because curl always passes 1 for body data, so
// the third argument is the byte count.
size_t onBody (char* data, size_t, size_t size, void* user)
{
    auto& hop = *static_cast<Hop*> (user);
    constexpr size_t stop = 0; // anything but `size` makes curl end the transfer

    // Checked on every chunk as well, so a cancel during a steady stream ends it without waiting
    // for the next poll.
    if (stopRequested (*hop.exchange))
    {
        hop.cancelled = true;
        return stop;
    }

    if (! hop.started)
    {
        hop.started = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo (hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            hop.announced = (juce::int64) length;
        // A length above the cap is refused before any byte reaches the sink; -1, meaning none
        // announced, never exceeds it.
        if (hop.announced > hop.maxBytes)
        {
            hop.tooLarge = true;
            return stop;
        }
        // curl works out a redirect's target only once its answer is over.
        struct curl_header* location = nullptr;
        // A followable redirect with a Location header has its body read and dropped; a redirect
        // status without one is handed to the sink as the answer.
        hop.discarding = isRedirectStatus (responseCode (hop.easy))
                         && curl_easy_header (hop.easy, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK;
        if (! hop.discarding && ! hop.sink->begin ((int) responseCode (hop.easy), hop.announced))
        {
            hop.sinkDeclined = true;
            return stop;
        }
    }

    // Subtracting instead of adding keeps the sum from overflowing. With an 8 MiB cap, 8 MiB − 10
    // received and a 16-byte chunk, the transfer stops and nothing past the cap is written.
    if ((juce::int64) size > hop.maxBytes - hop.received)
    {
        hop.tooLarge = true;
        return stop;
    }
    hop.received += (juce::int64) size;

    if (! hop.discarding && ! hop.sink->write (data, size))
    {
        hop.sinkFailed = true;
        return stop;
    }
    return size;
}

// Runs one request on `multi` until it ends or a stop flag is set. The transfer waits in
// short polls rather than inside curl, so that a cancel is seen at once even while a
// server says nothing.
CURLcode run (CURLM* multi, CURL* easy, const Exchange& exchange, bool& cancelled)
{
    CURLcode code = CURLE_OK;
    if (curl_multi_add_handle (multi, easy) != CURLM_OK)
        return CURLE_FAILED_INIT;

    for (;;)
    {
        if (stopRequested (exchange))
        {
            cancelled = true;
            break;
        }
        int running = 0;
        // Drives the transfer as far as it can go without blocking.
        if (curl_multi_perform (multi, &running) != CURLM_OK)
        {
            code = CURLE_FAILED_INIT;
            break;
        }
        // The transfer is over: drain curl's messages and keep the result belonging to this
        // handle.
        if (running == 0)
        {
            int left = 0;
            while (auto* message = curl_multi_info_read (multi, &left))
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                    code = message->data.result;
            break;
        }
        // Waits at most stopCheckMs for network activity, so a cancel is seen within about 20 ms
        // even when the server is silent.
        if (curl_multi_poll (multi, nullptr, 0, (int) stopCheckMs, nullptr) != CURLM_OK)
        {
            code = CURLE_FAILED_INIT;
            break;
        }
    }

    // Removed on every exit so that the same easy handle can be reset and reused for the next hop.
    curl_multi_remove_handle (multi, easy);
    return code;
}

// The method and body one hop sends. curl leaves every other setting of a reset handle
// at its default.
void setMethod (CURL* easy, const juce::String& method, const std::string& body)
{
    // GET sends no body, even when one was given.
    if (method == "GET")
    {
        curl_easy_setopt (easy, CURLOPT_HTTPGET, 1L);
        return;
    }
    // A DELETE without a body sends none, while POST, PUT and PATCH always send one, even when it
    // is empty.
    const auto carriesBody = ! body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (carriesBody)
    {
        // An empty body still goes out with "Content-Length: 0", which strict servers
        // want for the methods that normally carry one.
        curl_easy_setopt (easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) body.size());
        // curl does not copy POSTFIELDS data, so `body` must stay alive and unchanged until the
        // hop ends; exchange changes it only between hops.
        curl_easy_setopt (easy, CURLOPT_POSTFIELDS, body.c_str());
    }
    // POSTFIELDS already makes the request a POST; CUSTOMREQUEST replaces the verb for PUT, PATCH,
    // DELETE and others while keeping the body.
    if (method != "POST")
        curl_easy_setopt (easy, CURLOPT_CUSTOMREQUEST, method.toRawUTF8());
}

// Builds the bearer line first, then the caller's lines, then an empty Expect header. A line curl
// fails to append is skipped rather than losing the list built so far.
std::unique_ptr<curl_slist, ListDeleter> headerList (const juce::StringArray& lines, const juce::String& token)
{
    curl_slist* list = nullptr;
    const auto add = [&list] (const juce::String& line) {
        if (auto* longer = curl_slist_append (list, line.toRawUTF8()))
            list = longer;
    };
    if (token.isNotEmpty())
        add ("Authorization: Bearer " + token);
    for (const auto& line : lines)
        add (line);
    add ("Expect:"); // no 100-continue round trip before a body
    return std::unique_ptr<curl_slist, ListDeleter> (list);
}
} // namespace

Result exchange (const Exchange& exchange, BodySink& sink)
{
    initialiseCurl();
    Result result;
    const auto& channel = exchange.channel;
    const auto& limits = channel.limits;
    const auto started = Clock::now();
    const auto elapsedMs = [started] {
        return (long) std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - started).count();
    };

    auto address = Address::parse (exchange.url);
    const auto first = address;
    // The host names the server in failure messages; an address without a host is named by its
    // whole text.
    result.host = address.host.isNotEmpty() ? address.host : address.text;
    auto token = exchange.bearerToken;
    // Only the first address is checked with the token; later hops are checked in the redirect
    // branch.
    if (const auto problem = channel.policy.problemWith (address, token.isNotEmpty()); problem.isNotEmpty())
    {
        result.outcome = Outcome::refused;
        result.problem = problem;
        return result;
    }

    std::unique_ptr<CURLM, MultiDeleter> multi (curl_multi_init());
    std::unique_ptr<CURL, EasyDeleter> easyHandle (curl_easy_init());
    // Without curl handles nothing is attempted, and the outcome keeps Result's default.
    if (multi == nullptr || easyHandle == nullptr)
        return result;
    auto* easy = easyHandle.get();

    auto method = exchange.method.isEmpty() ? juce::String ("GET") : exchange.method;
    auto body = exchange.body.toStdString();

    // `redirects` counts the redirects already followed before this hop.
    for (int redirects = 0;; ++redirects)
    {
        result.host = address.host;
        // Each hop gets only what is left of the overall deadline. With 30000 ms and a first hop
        // that took 12000 ms, the next gets 18000 ms; a deadlineMs of 0 or less turns the deadline
        // off.
        const auto remainingMs = (long) limits.deadlineMs - elapsedMs();
        if (limits.deadlineMs > 0 && remainingMs <= 0)
        {
            result.outcome = Outcome::timedOut;
            return result;
        }

        // The reset clears every option left from the previous hop, including headers and the
        // write callback, so all of them are set again below.
        curl_easy_reset (easy);
        const auto url = address.text.toStdString();
        curl_easy_setopt (easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt (easy, CURLOPT_PROTOCOLS_STR, channel.policy.protocols());
        // curl never follows redirects itself; this loop does, so that each target is checked
        // first.
        curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt (easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        // Timeouts work without signals, which matters because transfers run off the main thread.
        curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, (long) exchange.connectTimeoutMs);
        if (limits.deadlineMs > 0)
            curl_easy_setopt (easy, CURLOPT_TIMEOUT_MS, remainingMs);
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, (long) limits.lowSpeedBytesPerSecond);
        curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, (long) limits.lowSpeedSeconds);
        // Lets curl refuse an announced size above the cap before any body arrives, ending with
        // CURLE_FILESIZE_EXCEEDED.
        curl_easy_setopt (easy, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) limits.maxBytes);
        if (address.isLoopback())
            curl_easy_setopt (easy, CURLOPT_PROXY, ""); // this computer is never reached through a proxy
        // Declared outside the `if` so that the path string lives for the whole hop.
        const auto authorities = channel.certificateAuthorities.getFullPathName().toStdString();
        if (channel.certificateAuthorities != juce::File())
            curl_easy_setopt (easy, CURLOPT_CAINFO, authorities.c_str());
        setMethod (easy, method, body);
        // The list lives until the end of this pass, after run has finished with it.
        const auto headers = headerList (exchange.headers, token);
        curl_easy_setopt (easy, CURLOPT_HTTPHEADER, headers.get());

        Hop hop;
        hop.easy = easy;
        hop.sink = &sink;
        hop.exchange = &exchange;
        hop.maxBytes = limits.maxBytes;
        curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, &onBody);
        // The Hop lives only for this pass, so the callbacks always write into the current hop's
        // state.
        curl_easy_setopt (easy, CURLOPT_WRITEDATA, &hop);

        bool cancelled = false;
        const auto code = run (multi.get(), easy, exchange, cancelled);
        const auto status = responseCode (easy);
        result.status = (int) status;
        result.received = hop.received;
        result.announced = hop.announced;
        // An answer without a body never reached onBody, so its announced length is read
        // afterwards.
        if (! hop.started)
        {
            curl_off_t length = -1;
            if (curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
                result.announced = (juce::int64) length;
        }

        // Checked in this order: a cancel wins over size, and size over sink failure, even when
        // curl also reported an error.
        if (cancelled || hop.cancelled)
        {
            result.outcome = Outcome::cancelled;
            return result;
        }
        if (hop.tooLarge || code == CURLE_FILESIZE_EXCEEDED)
        {
            result.outcome = Outcome::tooLarge;
            return result;
        }
        if (hop.sinkFailed)
        {
            result.outcome = Outcome::sinkFailed;
            return result;
        }
        // A declined answer still counts as answered; the caller judges its status.
        if (hop.sinkDeclined)
        {
            result.outcome = Outcome::answered;
            return result;
        }
        // Both the overall timeout and the low-speed limit end with this code. With a 30000 ms
        // deadline, an elapsed time of 29997 ms means timedOut; 21000 ms means stalled when a
        // status arrived, or noAnswer when none did.
        if (code == CURLE_OPERATION_TIMEDOUT)
        {
            if (limits.deadlineMs > 0 && elapsedMs() >= limits.deadlineMs - 5)
                result.outcome = Outcome::timedOut;
            else
                result.outcome = status == 0 ? Outcome::noAnswer : Outcome::stalled;
            return result;
        }
        if (code != CURLE_OK)
        {
            // An error after a status arrived means the body was cut short.
            result.outcome = status == 0 ? Outcome::noAnswer : Outcome::cutShort;
            return result;
        }

        // Empty for any non-redirect status and for a redirect without a Location, so both end the
        // loop as the answer.
        const auto target = isRedirectStatus (status) ? redirectUrl (easy) : juce::String();
        if (target.isEmpty())
        {
            // The answer, also when it had no body (the sink then never heard of it).
            result.outcome = Outcome::answered;
            return result;
        }

        // The caller may take the redirect target instead of having it followed.
        if (exchange.stopAtRedirect != nullptr && exchange.stopAtRedirect (target))
        {
            result.outcome = Outcome::stoppedAtRedirect;
            result.redirectTarget = target;
            return result;
        }
        // With redirectsToFollow at 5, redirects 0 to 4 are followed and a sixth ends here; the
        // status is cleared because it belongs to a redirect, not to an answer.
        if (redirects >= exchange.redirectsToFollow)
        {
            result.outcome = Outcome::tooManyRedirects;
            result.redirectTarget = target;
            result.status = 0;
            return result;
        }

        const auto next = Address::parse (target);
        // 303, and 301 or 302 after a POST, ask for the new address with GET; 307 and 308
        // repeat the request, which may only take its body to the same origin.
        if (status == 303 || ((status == 301 || status == 302) && method == "POST"))
        {
            method = "GET";
            body.clear();
        }
        auto problem = channel.policy.problemWith (next, false, true);
        // A body may only move on to the origin of the current hop; a 307 with a body that points
        // to another host is refused.
        if (problem.isEmpty() && ! body.empty() && ! next.sameOrigin (address))
            problem = "Refusing to send the request on to " + next.host;
        if (problem.isNotEmpty())
        {
            result.outcome = Outcome::refused;
            result.problem = problem;
            result.status = 0;
            return result;
        }
        // The token stays with the origin it was meant for.
        if (! next.sameOrigin (first))
            token.clear();
        // The next pass requests the parsed target, and the host used in messages is updated at
        // the top of the loop.
        address = next;
    }
}
} // namespace vantoli::http::detail
