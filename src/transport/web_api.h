// SPDX-License-Identifier: Apache-2.0
// The seam to the server's web API: requests and streams with their options, the outcome of
// each, and the rules every implementation shares (body text, session renewal, what is told).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <jansson.h>

#include "transport/request_body.h"
#include "util/json_ref.h"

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

// Why a request or a stream failed.
enum class FailureKind
{
    None,
    Connection,     // no answer: the server could not be reached, or a connection could not be set up
    Authentication, // the session was rejected and could not be renewed, or the login failed
    Cancelled,      // Ctrl+C ended it
    Refused,        // the server answered with an error status (ApiReply::httpStatus)
    Reply,          // the answer could not be used (malformed, a redirect elsewhere, no token)
    Request,        // not sent: its text is not valid UTF-8
};

// Failures after which the run ends with exit code 2: the server was unreachable or the
// session could not be renewed.
constexpr bool isConnectionFailure(FailureKind kind)
{
    return kind == FailureKind::Connection || kind == FailureKind::Authentication;
}

// The outcome of one request.
struct ApiReply
{
    bool ok = false;
    FailureKind failure = FailureKind::None;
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

// Options of one request or stream, given with the call.
struct RequestOptions
{
    // How long the request (or the stream's set-up) may take; zero: the client's own time-out.
    std::chrono::milliseconds timeout{0};
    // After HTTP 401 the session is renewed once (through the renewal hook) and the request
    // repeated. Off for requests that must not prompt (Tab completion, the end of the run).
    bool renewSession = true;
};

// One message of a stream: a view of the stream's buffer, valid until the next call on the stream.
enum class StreamWait
{
    Message, // a whole message arrived
    Timeout, // nothing within the time-out; the stream stays usable
    Closed,  // the stream failed or was closed: `reason` says why
};

struct StreamRead
{
    StreamWait result = StreamWait::Closed;
    std::string_view data;
    bool text = true; // a text message (else binary)
    std::string reason;
};

// A WebSocket stream the server named: messages in, text messages out.
class MessageStream
{
public:
    virtual ~MessageStream() = default;
    // Waits up to `timeout` for one whole message; its `data` stays valid until the next read
    // or close.
    virtual StreamRead read(std::chrono::milliseconds timeout) = 0;
    virtual bool sendText(std::string_view text, std::string* error) = 0;
    // Sends a JSON value as one text message; text that is not valid UTF-8 is refused unsent.
    bool sendJson(const json_t* value, std::string* error);
    // Closes the stream (bounded in time); safe to call more than once.
    virtual void close() = 0;
    // Closes the stream at once, without waiting for the server to answer the close (someone
    // is waiting who has given up on it); safe to call more than once, and after close().
    virtual void closeNow() = 0;
};

// The outcome of opening a stream.
struct StreamOpen
{
    std::unique_ptr<MessageStream> stream; // null on failure
    FailureKind failure = FailureKind::None;
    // Why it failed, when known (a refusing proxy, an upgrade the server declined); may be empty.
    std::string error;
};

// What every request and stream tells on its way (a trace, the run's record of failures).
struct ApiEvent
{
    enum class Kind
    {
        Request, // one HTTP exchange (a renewed request makes two)
        Stream,  // a stream was opened, or could not be
        Renewal, // the session was renewed after HTTP 401, or could not be
        Login,   // a login failed: the server refused it or its reply was of no use
    };
    Kind kind = Kind::Request;
    const char* method = "";
    const std::string& path;
    FailureKind failure = FailureKind::None;
    int32_t httpStatus = 0;
};

// The web API as the subsystems see it. The non-virtual calls hold the rules every
// implementation shares; ApiClient does the exchanges over libcurl and Beast, ScriptedWebApi
// (scripted_web_api.h) from a table for the tests.
class WebApi
{
public:
    static constexpr std::chrono::milliseconds kDefaultRequestTimeout{30000};
    static constexpr std::chrono::milliseconds kDefaultAssistantTimeout{120000};

    virtual ~WebApi() = default;

    // Sends one request. `body` (may be null) stays with the caller; text in it that is not
    // valid UTF-8 is refused before anything is sent (FailureKind::Request).
    ApiReply request(const char* method, const std::string& path, const json_t* body = nullptr,
                     ReplyForm form = ReplyForm::None, const RequestOptions& options = {});
    // The same with a body written straight from the caller's texts (large scripts): no copy
    // of them is made on the way but the body's own text.
    ApiReply request(const char* method, const std::string& path, const JsonObjectBody& body,
                     ReplyForm form = ReplyForm::None, const RequestOptions& options = {});

    // Opens the stream at `path` (from the server's reply; it must begin with "/").
    StreamOpen openStream(const std::string& path, const RequestOptions& options = {});

    // Logs in; on success the client holds the new token. A failed login is an
    // authentication failure; a token the client cannot use is a failed reply.
    ApiReply login(const std::string& user, const std::string& password);

    // "https://host:port" as the server was given, never ending in "/".
    virtual const std::string& baseUrl() const = 0;
    const std::string& token() const { return m_token; }
    void setToken(std::string token) { m_token = std::move(token); }

    // Called once when a request is rejected with HTTP 401 (and renewSession is set); true when
    // a new token was obtained, else false with the reason, which becomes the request's error.
    // Requests made during the renewal never renew again.
    using RenewalHook = std::function<bool(std::string* error)>;
    void setRenewalHook(RenewalHook hook) { m_renewal = std::move(hook); }

    using Observer = std::function<void(const ApiEvent& event)>;
    void setObserver(Observer observer) { m_observer = std::move(observer); }

    // Receives one line for each thing done on the wire (a request, a redirect, a stream opened
    // or closed), for --verbose. Lines never hold a token, a password or a request body; they
    // may hold the server's text, which the receiver makes harmless.
    using TraceSink = std::function<void(const std::string& line)>;
    void setTrace(TraceSink sink) { m_trace = std::move(sink); }

    // How long the assistant may take for one answer, questions on the way included.
    std::chrono::milliseconds assistantTimeout() const { return m_assistantTimeout; }
    void setAssistantTimeout(std::chrono::milliseconds timeout) { m_assistantTimeout = timeout; }

    // Longest access token taken from the server or the session file: every request carries it
    // in a header line, which common reverse proxies refuse beyond 8190 bytes (nginx's and
    // Apache's defaults); "Authorization: Bearer " takes 22 of them.
    static constexpr size_t kTokenSizeLimit = 8190 - 22;

protected:
    bool tracing() const { return static_cast<bool>(m_trace); }
    void trace(const std::string& line) const
    {
        if (m_trace)
            m_trace(line);
    }
    const TraceSink& traceSink() const { return m_trace; }

    // One HTTP exchange; `body` is the request's JSON text (null: no body), read from its start.
    virtual ApiReply exchange(const char* method, const std::string& path, RequestBody* body, ReplyForm form,
                              const RequestOptions& options) = 0;
    // Connects the stream at the base URL + `path` (which begins with "/"); null on failure with
    // what went wrong in `error`, when known.
    virtual std::unique_ptr<MessageStream> connectStream(const std::string& path, const RequestOptions& options,
                                                         std::string* error) = 0;

private:
    // Sends the body (null: none) and renews the session once after HTTP 401.
    ApiReply send(const char* method, const std::string& path, RequestBody* body, ReplyForm form,
                  const RequestOptions& options);
    void tell(ApiEvent::Kind kind, const char* method, const std::string& path, const ApiReply& reply) const;

    std::string m_token;
    RenewalHook m_renewal;
    Observer m_observer;
    TraceSink m_trace;
    std::chrono::milliseconds m_assistantTimeout = kDefaultAssistantTimeout;
    bool m_renewing = false;
};

// The JSON text (json_dumps `flags`) of a request body or a stream message. False when the
// value holds text that is not valid UTF-8 (JSON text cannot carry it), with the error naming
// that text for the user.
bool encodeJsonText(const json_t* value, size_t flags, std::string* text, std::string* error);

// A JSON string holding the bytes as they are; encodeJsonText refuses it later when they are
// not valid UTF-8 (jansson's checked constructor would return null, and the member would
// silently be missing from the request).
json_t* jsonText(std::string_view text);

// The reply as every implementation reads it: `status` and the reply's bytes (NUL-terminated
// at `body[size]`, as ByteStream keeps them) into ok, failure, error, json or raw.
void interpretReply(int32_t status, const char* body, size_t size, ReplyForm form, ApiReply& reply);

// A refused reply whose error is no more than "HTTP error N" gets the request after it:
// "HTTP error 404 (GET /v1/objects/99)".
void nameRequestInError(const char* method, const std::string& path, ApiReply& reply);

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

// The URL as a trace or a message may show it: a password in its user information and the
// values of query parameters that carry credentials ("token", "access_token", "password",
// "key", ...) are replaced by "***".
std::string redactUrl(std::string_view url);

// A time limit in words: "30 s", "0.25 s".
std::string describeSeconds(std::chrono::milliseconds limit);
