// SPDX-License-Identifier: Apache-2.0
// The one connection to the server's web API: JSON over HTTP(S), access token, errors, re-login.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <jansson.h>

#include "util/json_ref.h"

class WebSocketClient;

// What a request wants back besides success.
enum class ReplyForm
{
    None, // nothing: any 2xx reply is a success
    Json, // the reply parsed as a JSON object or array; an empty or malformed one is a failure
    Raw,  // the reply's bytes as they came, for callers that parse large replies themselves
};

// A raw reply keeps at least this many bytes of spare capacity after its text, so that a
// reader that loads whole blocks (simdjson's) can take it without a padded copy.
inline constexpr size_t kRawReplyPadding = 64;

// The outcome of one request.
struct ApiReply
{
    bool ok = false;
    // The HTTP status; 0 when no HTTP answer was received.
    int32_t httpStatus = 0;
    // Why the request failed, in words for the user. A connection failure the user can remedy
    // (plain HTTP spoken to, a certificate not trusted) has a second line saying how.
    std::string error;
    // ReplyForm::Json: the reply. On failure: the server's error reply when it was JSON.
    JsonRef json;
    // ReplyForm::Raw: the reply's bytes, with kRawReplyPadding bytes of room after them.
    std::string raw;
};

// Connection figures of the last request (for the benchmarks and the transport tests).
struct ConnectionStats
{
    long newConnections = 0;
    long localPort = 0;
};

class ApiClient
{
public:
    static constexpr std::chrono::milliseconds kDefaultRequestTimeout{30000};
    // Longest access token taken from the server or the session file: every request carries it
    // in a header line, which common reverse proxies refuse beyond 8190 bytes (nginx's and
    // Apache's defaults); "Authorization: Bearer " takes 22 of them.
    static constexpr size_t kTokenSizeLimit = 8190 - 22;

    ApiClient(const std::string& server, bool verifyCertificate);
    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    // Sends one request. `body` (may be null) stays with the caller.
    ApiReply request(const char* method, const std::string& path, const json_t* body = nullptr,
                     ReplyForm form = ReplyForm::None);
    // The same, renewing the session once through the re-login hook after HTTP 401.
    ApiReply requestWithReauth(const char* method, const std::string& path, const json_t* body = nullptr,
                               ReplyForm form = ReplyForm::None);
    // Logs in with user name and password; on success the client holds the new token.
    ApiReply login(const std::string& user, const std::string& password);
    // Confirms the token with the server (renewing it through the hook when rejected).
    ApiReply checkSession();

    // Connects an unconnected WebSocket client to the base URL + `path` (a path from the
    // server, beginning with "/"). On failure `detail` is what went wrong (a refusing proxy, an
    // upgrade the server declined), or empty when that is not known.
    bool openWebSocket(const std::string& path, WebSocketClient& client, std::string* detail);

    // "https://host:port" as the server was given, never ending in "/".
    const std::string& baseUrl() const { return m_baseUrl; }
    const std::string& token() const { return m_token; }
    void setToken(std::string token) { m_token = std::move(token); }
    bool verifiesCertificate() const { return m_verifyCertificate; }
    std::chrono::milliseconds requestTimeout() const { return m_requestTimeout; }
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }

    // Sticky: the server could not be reached, or the session not renewed, at some time of the run.
    bool connectionFailed() const { return m_connectionFailed; }

    // Called once when a request is rejected with HTTP 401; true when a new token was obtained,
    // else false with the reason (which becomes the request's error). Requests the hook makes
    // itself never call it again.
    using ReloginHook = std::function<bool(std::string* error)>;
    void setReloginHook(ReloginHook hook) { m_reloginHook = std::move(hook); }
    // While false, a 401 is returned as it is, without calling the hook (for requests made in
    // the middle of something the hook's prompts must not interrupt); returns the old setting.
    bool allowRelogin(bool allowed) { return std::exchange(m_reloginAllowed, allowed); }

    ConnectionStats lastConnectionStats() const;

private:
    class Transfer;

    std::unique_ptr<Transfer> m_transfer;
    std::string m_baseUrl;
    std::string m_token;
    std::chrono::milliseconds m_requestTimeout = kDefaultRequestTimeout;
    bool m_verifyCertificate = true;
    bool m_connectionFailed = false;
    bool m_reloginInProgress = false;
    bool m_reloginAllowed = true;
    ReloginHook m_reloginHook;
};

// The base URL for a server address: "https://" unless it starts with "http://" or "https://"
// (in any case, written in lower case), never ending in "/".
std::string makeBaseUrl(const std::string& server);

// What a reply body that is not JSON says, in one line of at most 200 bytes (then "..."):
// an HTML page's title (else the first line of its text), else the first line with text.
std::string summarizeErrorBody(const std::string& body);

// The error text of a failed reply: its "reason" or "error", the two-factor refusal, the raw
// text summarised when it is not JSON, else "HTTP error N".
std::string errorTextOfReply(const json_t* parsed, const std::string& rawText, int32_t httpStatus);

// Whether `token` has the form of a Bearer token (RFC 6750 "b64token": letters, digits and
// "-._~+/", at least one, then any number of "="), so that it can stand in a header as it is.
// Anything else could end the header and start another, or a second request.
bool isBearerTokenSyntax(std::string_view token);

// Whether an absolute URL has the base URL's scheme, host and port: the only place a request
// may be redirected to, since it carries the credentials or the token.
bool isSameOrigin(const std::string& url, const std::string& baseUrl);
