// SPDX-License-Identifier: Apache-2.0
// The web API envelope: URL, headers, JSON bodies, status handling, error texts and re-login.
#include "transport/api_client.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include <curl/curl.h>

#include "terminal/interrupt.h"
#include "transport/proxy_choice.h"
#include "transport/trust_store.h"
#include "util/process.h"
#include "util/text.h"
#include "util/version.h"

namespace {

// The request body as libcurl asks for it.
size_t readBody(char* buffer, size_t size, size_t count, void* data)
{
    return static_cast<RequestBody*>(data)->read(buffer, size * count);
}

// libcurl goes back to the start of a body it must send again; any other place is reached by
// reading from the start.
int seekBody(void* data, curl_off_t offset, int origin)
{
    auto* body = static_cast<RequestBody*>(data);
    if (origin != SEEK_SET || offset < 0 || static_cast<uint64_t>(offset) > body->size())
        return CURL_SEEKFUNC_CANTSEEK;
    body->rewind();
    char skipped[4096];
    for (auto left = static_cast<uint64_t>(offset); left > 0;)
    {
        const size_t piece = body->read(skipped, static_cast<size_t>(std::min<uint64_t>(left, sizeof skipped)));
        if (piece == 0)
            return CURL_SEEKFUNC_FAIL;
        left -= piece;
    }
    return CURL_SEEKFUNC_OK;
}

// A reply of unannounced size starts with this much room and doubles when it fills.
constexpr size_t kReplyBufferSize = 32768;
// The largest reply kept: a server cannot make the client take all memory.
constexpr size_t kReplySizeLimit = size_t{256} << 20;
// libcurl's receive buffer for replies taken raw (children lists: megabytes). Its default of
// 16 KiB costs a read call for every 16 KiB.
constexpr long kRawReplyReceiveBuffer = 512 * 1024;
// A server that redirects in a circle must not keep the client busy.
constexpr int kRedirectLimit = 10;

// A transfer waits for its sockets this long at most before it looks at them again (as
// curl_easy_perform does); an interrupt ends the wait at once.
constexpr int kTransferWaitLimitMs = 1000;

struct CurlHandleDeleter
{
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlMultiDeleter
{
    void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct CurlSlistDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, CurlSlistDeleter>;

// curl_slist_append returns null and leaves the list alone when it runs out of memory;
// the header is then dropped rather than the whole list.
void appendHeader(HeaderList& list, const std::string& header)
{
    if (curl_slist* longer = curl_slist_append(list.get(), header.c_str()))
    {
        (void)list.release(); // `longer` is the same list, now one entry longer
        list.reset(longer);
    }
}

// The bytes of one reply. When the reply announces its length, room for all of it (and the
// spare bytes raw readers need after it) is taken once, so the text is neither copied while it
// grows nor copied again to be handed on. The announcement is trusted only up to the size
// limit: a larger one is refused by libcurl before the body, and one that is not kept (fewer
// or more bytes) only makes the buffer grow by doubling from there.
class ReplyBuffer
{
public:
    explicit ReplyBuffer(CURL* handle) : m_handle(handle) {}

    std::string text;
    bool limitExceeded = false;

    void clear()
    {
        text.clear();
        limitExceeded = false;
    }

    // libcurl write callback; the user data is the ReplyBuffer. Returns 0 (libcurl then ends
    // the transfer) when the bytes cannot be kept; never lets an exception into libcurl.
    static size_t write(char* data, size_t size, size_t count, void* buffer) noexcept
    {
        try
        {
            const size_t bytes = size * count;
            return static_cast<ReplyBuffer*>(buffer)->append(data, bytes) ? bytes : 0;
        }
        catch (...)
        {
            return 0;
        }
    }

private:
    bool append(const char* data, size_t bytes)
    {
        if (bytes > kReplySizeLimit - text.size())
        {
            limitExceeded = true;
            return false;
        }
        const size_t needed = text.size() + bytes;
        if (needed + kRawReplyPadding > text.capacity())
        {
            curl_off_t announced = -1;
            curl_easy_getinfo(m_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            size_t room = std::max(text.capacity() * 2, kReplyBufferSize);
            if (announced >= 0 && static_cast<uint64_t>(announced) <= kReplySizeLimit &&
                static_cast<size_t>(announced) >= needed)
                room = static_cast<size_t>(announced);
            text.reserve(std::max(std::min(room, kReplySizeLimit), needed) + kRawReplyPadding);
            adviseLargeBuffer(text.data(), text.capacity());
        }
        text.append(data, bytes);
        return true;
    }

    CURL* m_handle;
};

// The OpenSSL context of each new connection gets the extra CA bundles as well.
CURLcode onSslContext(CURL*, void* context, void*)
{
    addExtraCaBundles(static_cast<SSL_CTX*>(context));
    return CURLE_OK;
}

// A second line for a connection failure the user can do something about; empty otherwise.
// `detail` is libcurl's own description of this failure.
std::string connectionHint(CURLcode result, const char* detail, const std::string& url)
{
    const std::string_view text = detail;
    if (result == CURLE_SSL_CONNECT_ERROR && url.starts_with("https://") &&
        text.find("wrong version number") != std::string_view::npos)
    {
        // What a server that speaks plain HTTP answers to the TLS greeting looks like this.
        std::string address = "http://" + url.substr(8);
        address.erase(std::min(address.find('/', 7), address.size()));
        return "the server answers in plain HTTP: use \"" + address + "\" as the server address";
    }
    if (result == CURLE_PEER_FAILED_VERIFICATION)
    {
        std::string hint = text.empty() ? std::string() : std::string(text) + "; ";
        // A certificate for other names is not fixed by trusting its issuer.
        if (text.find("subject name") != std::string_view::npos)
            return hint + "connect by a name the certificate is for, or use --no-verify-ssl to skip the check";
        // A bundle already named did not hold the authority: setting the variable is no advice.
        if (std::vector<CaBundle> bundles = extraCaBundles(); !bundles.empty())
            return hint + "to trust the server's certificate authority, add its certificate to " +
                   bundles.front().path + " (named by " + bundles.front().variable +
                   "), or use --no-verify-ssl to skip the check";
        return hint +
               "to trust the server's certificate authority, set CURL_CA_BUNDLE or SSL_CERT_FILE to its "
               "certificate file, or use --no-verify-ssl to skip the check";
    }
    return {};
}

struct CurlUrlDeleter
{
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Scheme, host (lower case) and port of an absolute URL, the port filled in from the scheme
// when the URL leaves it out; nothing when libcurl cannot parse the URL.
std::optional<std::string> originOf(const std::string& url)
{
    std::unique_ptr<CURLU, CurlUrlDeleter> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    std::string origin;
    for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT})
    {
        char* text = nullptr;
        if (curl_url_get(parsed.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK)
            return std::nullopt;
        origin += text;
        origin += '\n';
        curl_free(text);
    }
    toLowerAscii(origin);
    return origin;
}

// The proxy for requests to the server, chosen as for its WebSocket connections; nothing when
// the base URL is not one they could connect to (libcurl then reads the environment itself).
std::optional<ProxyChoice> proxyFor(const std::string& baseUrl)
{
    WebSocketUrl server;
    std::string ignored;
    if (!parseWebSocketUrl(baseUrl, &server, &ignored))
        return std::nullopt;
    return chooseProxy(lookUpEnvironment, server.secure, server.host);
}

// The proxy in a trace line, never with its credentials.
std::string describeProxy(const std::optional<ProxyChoice>& proxy)
{
    if (!proxy)
        return "proxy as libcurl reads the environment";
    if (proxy->url.empty())
        return "no proxy";
    ProxyAddress address;
    std::string ignored;
    if (parseProxyUrl(proxy->url, proxy->variable, &address, &ignored))
        return address.describe() + " (" + proxy->variable + ")";
    return "proxy from " + proxy->variable;
}

} // namespace

bool isSameOrigin(const std::string& url, const std::string& baseUrl)
{
    std::optional<std::string> origin = originOf(url);
    return origin && origin == originOf(baseUrl);
}

// The libcurl easy handle and the multi handle that runs it, both kept for the client's life: the
// open connection is in the multi handle's cache, and the next request reuses it.
class ApiClient::Transfer
{
public:
    Transfer() : multi(curl_multi_init()), handle(curl_easy_init()) {}

    // How a transfer ended: libcurl's result, or cancelled by a Ctrl+C.
    struct Outcome
    {
        CURLcode result = CURLE_OK;
        bool cancelled = false;
    };

    // Runs the transfer the handle is set up for. A Ctrl+C pressed since the request started
    // (the count differs from `interruptsBefore`) ends it instead of waiting out its time; one
    // pressed before it is left to the operation that made the request (a script being stopped
    // still gets its stop request through). The wait for the sockets watches the interrupt's
    // wake handle as well, so a Ctrl+C ends it at once, also one that comes just before it
    // begins or on another thread.
    Outcome perform(int interruptsBefore)
    {
        CURL* easy = handle.get();
        // Made before the first look at the count, so that an interrupt after it is in the handle.
        const WaitHandle wakeHandle = interruptWakeHandle();
        if (CURLMcode added = curl_multi_add_handle(multi.get(), easy); added != CURLM_OK)
            return {resultOf(added)};
        Outcome outcome;
        for (bool done = false; !done;)
        {
            int running = 0;
            if (CURLMcode performed = curl_multi_perform(multi.get(), &running); performed != CURLM_OK)
            {
                outcome.result = resultOf(performed);
                break;
            }
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
            {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                {
                    outcome.result = message->data.result;
                    done = true;
                }
            }
            if (done)
                break;
            if (interruptCount() != interruptsBefore)
            {
                outcome.cancelled = true;
                break;
            }
            curl_waitfd wake = {static_cast<curl_socket_t>(wakeHandle), CURL_WAIT_POLLIN, 0};
            const unsigned watched = wakeHandle == kNoWaitHandle ? 0 : 1;
            if (CURLMcode waited = curl_multi_poll(multi.get(), &wake, watched, kTransferWaitLimitMs, nullptr);
                waited != CURLM_OK)
            {
                outcome.result = resultOf(waited);
                break;
            }
            if (wake.revents & CURL_WAIT_POLLIN)
                drainInterruptWake();
        }
        // A transfer broken off closes its connection; a finished one leaves it in the cache.
        curl_multi_remove_handle(multi.get(), easy);
        return outcome;
    }

    std::unique_ptr<CURLM, CurlMultiDeleter> multi;
    std::unique_ptr<CURL, CurlHandleDeleter> handle;

private:
    // A failure of the multi handle as curl_easy_perform reports it.
    static CURLcode resultOf(CURLMcode code)
    {
        return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_BAD_FUNCTION_ARGUMENT;
    }
};

std::string makeBaseUrl(const std::string& server)
{
    std::string url = server;
    std::string scheme = url.substr(0, url.find("://") == std::string::npos ? 0 : url.find("://") + 3);
    toLowerAscii(scheme);
    // The scheme in any case ("HTTP://") is the scheme; it is written in lower case so that one
    // server has one base URL (and one saved session).
    if (scheme == "http://" || scheme == "https://")
        url.replace(0, scheme.size(), scheme);
    else
        url = "https://" + url;
    url.erase(url.find_last_not_of('/') + 1);
    return url;
}

ApiClient::ApiClient(const std::string& server, bool verifyCertificate)
    : m_transfer(std::make_unique<Transfer>()),
      m_baseUrl(makeBaseUrl(server)),
      m_verifyCertificate(verifyCertificate)
{
}

ApiClient::~ApiClient() = default;

ApiReply ApiClient::exchange(const char* method, const std::string& path, RequestBody* body, ReplyForm form,
                             const RequestOptions& options)
{
    ApiReply reply;
    CURL* curl = m_transfer->handle.get();
    if (!curl || !m_transfer->multi)
    {
        reply.failure = FailureKind::Connection;
        reply.error = "cURL initialization failed";
        return reply;
    }

    HeaderList headers;
    appendHeader(headers, "Accept: application/json");
    if (!token().empty())
        appendHeader(headers, "Authorization: Bearer " + token());
    // libcurl keeps pointers to the headers and the body; both live until after the transfer.
    HeaderList headersWithBody;
    if (body)
    {
        for (const curl_slist* header = headers.get(); header; header = header->next)
            appendHeader(headersWithBody, header->data);
        appendHeader(headersWithBody, "Content-Type: application/json");
        // Without it libcurl asks for "100 Continue" before a body over 1 MB and waits a second
        // for a server that does not answer that.
        appendHeader(headersWithBody, "Expect:");
    }

    char errorDetail[CURL_ERROR_SIZE];
    const int interruptsBefore = interruptCount();
    // Extra CA bundles count only where a certificate is checked; one that cannot be used is an
    // error, not something to pass over in silence and then blame the server's certificate.
    const bool extraCaBundles = m_verifyCertificate && m_baseUrl.starts_with("https://") && !::extraCaBundles().empty();
    if (extraCaBundles && !checkExtraCaBundles(&reply.error))
    {
        reply.failure = FailureKind::Connection;
        return reply;
    }
    std::string caBundlesText;
    const std::optional<ProxyChoice> proxy = proxyFor(m_baseUrl);
    ReplyBuffer received(curl);
    std::string url = m_baseUrl + path;
    std::string currentMethod = method;
    const std::string proxyText = tracing() ? describeProxy(proxy) : std::string();
    // One trace line for each exchange on the wire (a redirect makes two).
    auto traceExchange = [&](const std::string& outcome, std::chrono::steady_clock::time_point start) {
        if (!tracing())
            return;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        trace(currentMethod + " " + redactUrl(url) + ": " + outcome + ", " + std::to_string(received.text.size()) +
              " bytes, " + std::to_string(elapsed.count()) + " ms, " + proxyText);
    };
    bool sendBody = body != nullptr;
    for (int redirects = 0;; ++redirects)
    {
        received.clear();
        // The open connection is the multi handle's: the next request reuses it.
        curl_easy_reset(curl);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, currentMethod.c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeoutOf(options).count()));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &ReplyBuffer::write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
        if (form == ReplyForm::Raw)
            curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kRawReplyReceiveBuffer);
        // Refused at once when the reply announces its size, else when the bytes reach the limit.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kReplySizeLimit));
        // Redirects are followed below, and only within the server: libcurl would carry the
        // credentials and the token to wherever the server points.
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, kUserAgent);
        errorDetail[0] = '\0';
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorDetail);
        // A TLS library without OpenSSL's context (Schannel on Windows) takes the bundles as
        // its certificate authorities instead.
        if (extraCaBundles && curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &onSslContext) != CURLE_OK)
        {
            if (caBundlesText.empty())
                caBundlesText = extraCaBundlesPem();
            curl_blob authorities{caBundlesText.data(), caBundlesText.size(), CURL_BLOB_COPY};
            curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &authorities);
        }
        if (proxy)
        {
            // The proxy as the WebSocket connections choose it, not as libcurl would read the
            // environment itself: "" means none, and no_proxy has been applied already.
            curl_easy_setopt(curl, CURLOPT_PROXY, proxy->url.c_str());
            curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
        }
        if (!m_verifyCertificate)
        {
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
        }
        if (sendBody)
        {
            // Read as libcurl sends it, from the start each time (a redirect, a connection
            // found closed when the request went out).
            body->rewind();
            curl_easy_setopt(curl, CURLOPT_POST, 1L);
            curl_easy_setopt(curl, CURLOPT_READFUNCTION, &readBody);
            curl_easy_setopt(curl, CURLOPT_READDATA, body);
            curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &seekBody);
            curl_easy_setopt(curl, CURLOPT_SEEKDATA, body);
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, sendBody ? headersWithBody.get() : headers.get());

        const auto started = std::chrono::steady_clock::now();
        const Transfer::Outcome outcome = m_transfer->perform(interruptsBefore);
        const CURLcode result = outcome.result;
        if (outcome.cancelled || result != CURLE_OK)
            traceExchange(outcome.cancelled ? std::string("cancelled")
                                            : std::string("failed (") + curl_easy_strerror(result) + ")",
                          started);
        if (outcome.cancelled)
        {
            // The user's choice, not a sign that the server cannot be reached.
            reply.failure = FailureKind::Cancelled;
            reply.error = "Request cancelled";
            return reply;
        }
        if (result == CURLE_OPERATION_TIMEDOUT)
        {
            // Which limit ran out, for which request, and how to give it more time.
            reply.error = "request timed out after " + describeSeconds(timeoutOf(options)) + " (" + method + " " +
                          redactUrl(path) + ")";
            if (options.timeout.count() == 0)
                reply.error += kRaiseRequestLimit;
            reply.failure = FailureKind::Connection;
            return reply;
        }
        if (result != CURLE_OK)
        {
            reply.error = received.limitExceeded || result == CURLE_FILESIZE_EXCEEDED
                              ? "Server reply is larger than 256 MiB"
                              : curl_easy_strerror(result);
            if (std::string hint = connectionHint(result, errorDetail, url); !hint.empty())
                reply.error += "\n" + hint;
            reply.failure = FailureKind::Connection;
            return reply;
        }

        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        reply.httpStatus = static_cast<int32_t>(status);
        traceExchange(std::to_string(status), started);
        const char* location = nullptr;
        if (status < 300 || status > 399 || curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) != CURLE_OK ||
            location == nullptr)
            break;
        if (!isSameOrigin(location, m_baseUrl))
        {
            reply.failure = FailureKind::Reply;
            // The server's redirect may carry a token in its query; it is not shown.
            reply.error = "Redirect to " + redactUrl(location) + " refused: not the same scheme, host and port";
            trace("redirect to " + redactUrl(location) + " refused: not the same scheme, host and port");
            return reply;
        }
        if (redirects == kRedirectLimit)
        {
            reply.failure = FailureKind::Reply;
            reply.error = "Too many redirects";
            trace("redirect to " + redactUrl(location) + " refused: too many redirects");
            return reply;
        }
        trace("redirect to " + redactUrl(location) + " followed");
        url = location;
        // As browsers do: 303 always, and 301 and 302 after a POST, continue with a GET.
        if (status == 303 ? currentMethod != "GET" : (status == 301 || status == 302) && currentMethod == "POST")
        {
            currentMethod = "GET";
            sendBody = false;
        }
    }

    if (form == ReplyForm::Raw && reply.httpStatus >= 200 && reply.httpStatus <= 299)
    {
        // Handed on without a copy: a children list may take megabytes.
        reply.raw = std::move(received.text);
        // Replies without an announced length fill their buffer exactly at times.
        if (reply.raw.capacity() < reply.raw.size() + kRawReplyPadding)
            reply.raw.reserve(reply.raw.size() + kRawReplyPadding);
        reply.ok = true;
        return reply;
    }
    interpretReply(reply.httpStatus, received.text.c_str(), received.text.size(), form, reply);
    return reply;
}

std::string ApiClient::describeProxyForTrace() const
{
    return describeProxy(proxyFor(m_baseUrl));
}

ConnectionStats ApiClient::lastConnectionStats() const
{
    ConnectionStats stats;
    if (CURL* curl = m_transfer->handle.get())
    {
        curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &stats.newConnections);
        curl_easy_getinfo(curl, CURLINFO_LOCAL_PORT, &stats.localPort);
    }
    return stats;
}
