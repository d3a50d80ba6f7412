// SPDX-License-Identifier: Apache-2.0
// Test-only driver of ApiClient for the end-to-end tests: reads one operation a line from
// standard input and writes one JSON line a result.
//
//   api_probe [--no-verify] SERVER < operations
//
// Each operation is a JSON array:
//   ["req", METHOD, "want"|"none"|"raw", PATH, BODY?]     a request that does not renew the session
//   ["reauth", METHOD, "want"|"none"|"raw", PATH, BODY?]  a request that renews it after HTTP 401
//   ["login", USER, PASSWORD]   ["check"]   ["token", TEXT]   ["timeout", MS]   ["interrupt"]
//   ["relogin", "none"|"fail"]  ["relogin", "login", USER, PASSWORD]  ["relogin", "nested", PATH]
//   ["ws", PATH]   ["wsread", MS]   ["wsclose"]
//   ["bench", COUNT, PATH]      COUNT sequential GETs, timed
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <iostream>
#include <string>

#include "util/json_ref.h"
#include "util/process.h"
#include "terminal/interrupt.h"
#include "transport/api_client.h"
#include "transport/http_library.h"
#include "transport/json_channel.h"

namespace {

// Larger replies are reported by size only, so a test of a huge body does not echo it.
constexpr size_t kLargestEchoedReply = 65536;

void printLine(const JsonRef& line)
{
    std::unique_ptr<char, JsonTextDeleter> text(json_dumps(line.get(), JSON_COMPACT));
    std::printf("%s\n", text ? text.get() : "null");
    // Output to a pipe is block-buffered, so without the flush a test that waits for this answer
    // before it sends the next operation would hang.
    std::fflush(stdout);
}

// Returns a new reference, which json_object_set_new takes over. Passing the length keeps text
// with an embedded NUL whole.
json_t* textValue(const std::string& text)
{
    return json_stringn_nocheck(text.data(), text.size());
}

// Adds two members, KEY and KEYSize, the size being that of the compact dump. A 70000-byte object
// under "response" gives "responseSize" 70000 and "response" null, while one of exactly 65536
// bytes is still echoed. A null value gives size 0 and null.
void setReply(json_t* line, const char* key, const json_t* value)
{
    std::unique_ptr<char, JsonTextDeleter> text(value ? json_dumps(value, JSON_COMPACT) : nullptr);
    size_t size = text ? strlen(text.get()) : 0;
    json_object_set_new(line, (std::string(key) + "Size").c_str(), json_integer(static_cast<json_int_t>(size)));
    bool echoed = value && size <= kLargestEchoedReply;
    json_object_set_new(line, key, echoed ? json_deep_copy(value) : json_null());
}

// "connectionFailed" is what the program's exit code reads: whether any request so far failed
// to reach the server or to renew the session.
JsonRef outcome(ApiClient& client, const ApiReply& reply, bool connectionFailed)
{
    JsonRef line(json_object());
    json_object_set_new(line.get(), "ok", json_boolean(reply.ok));
    json_object_set_new(line.get(), "status", json_integer(reply.httpStatus));
    json_object_set_new(line.get(), "connectionFailed", json_boolean(connectionFailed));
    json_object_set_new(line.get(), "error", textValue(reply.error));
    json_object_set_new(line.get(), "token", textValue(client.token()));
    // The same reply JSON goes under one of the two keys, chosen by ok; the other key is still
    // written, with size 0 and null, so every line has the same members.
    setReply(line.get(), "response", reply.ok ? reply.json.get() : nullptr);
    setReply(line.get(), "errorResponse", reply.ok ? nullptr : reply.json.get());
    // Token and stats are read from the client, not from the reply, so the line has to be built
    // before the client makes another request.
    ConnectionStats stats = client.lastConnectionStats();
    json_object_set_new(line.get(), "connects", json_integer(stats.newConnections));
    json_object_set_new(line.get(), "localPort", json_integer(stats.localPort));
    return line;
}

// A missing element and one that is not a string both read as empty text, so optional operands
// need no check by the caller.
std::string textAt(const json_t* op, size_t index)
{
    const char* text = json_string_value(json_array_get(op, index));
    return text ? text : "";
}

// Runs the operations against one client kept for the whole input, so a token, time-out, renewal
// hook or failure from one line still holds for later ones. At most one stream is held at a time.
class Probe
{
public:
    Probe(const std::string& server, bool verify) : m_client(server, verify)
    {
        // The observer captures this, so a Probe must stay where it was constructed. The flag is
        // only ever raised: one failed connection marks all later lines, even those of requests
        // that succeed.
        m_client.setObserver([this](const ApiEvent& event) {
            m_connectionFailed = m_connectionFailed || isConnectionFailure(event.failure);
        });
    }

    // Picks the operation by its first element. "token", "timeout", "interrupt", "relogin" and
    // "wsclose" print no result line, so a test must not wait for one. An unknown name goes to
    // standard error and the run continues.
    void run(const json_t* op)
    {
        std::string name = textAt(op, 0);
        if (name == "req" || name == "reauth")
            sendRequest(op, name == "reauth");
        else if (name == "login")
            printLine(outcome(m_client.login(textAt(op, 1), textAt(op, 2))));
        else if (name == "check")
            printLine(outcome(m_client.request("GET", "/v1/status")));
        else if (name == "token")
            m_client.setToken(textAt(op, 1));
        else if (name == "timeout")
            m_client.setRequestTimeout(std::chrono::milliseconds(json_integer_value(json_array_get(op, 1))));
        else if (name == "interrupt")
            interrupt();
        else if (name == "relogin")
            installRelogin(op);
        else if (name == "ws")
            openWebSocket(textAt(op, 1));
        else if (name == "wsread")
            readWebSocket(static_cast<uint32_t>(json_integer_value(json_array_get(op, 1))));
        else if (name == "wsclose" && m_stream)
            m_stream->close();
        else if (name == "bench")
            bench(json_integer_value(json_array_get(op, 1)), textAt(op, 2));
        else
            std::fprintf(stderr, "api_probe: unknown operation %s\n", name.c_str());
    }

private:
    // The :: is required, since this member hides the free function of the same name. The request
    // has finished before the body runs, so the flag already includes its failure.
    JsonRef outcome(const ApiReply& reply) { return ::outcome(m_client, reply, m_connectionFailed); }

    // A Ctrl+C as the interactive loop sees one: counted by the program's handler.
    static void interrupt()
    {
        // The handler must be in place first: by default SIGINT would end the probe. raise()
        // returns after the handler has run, so the interrupt is registered before the next
        // operation is read.
        installInterruptHandler();
        std::raise(SIGINT);
    }

    void sendRequest(const json_t* op, bool reauth)
    {
        std::string method = textAt(op, 1);
        std::string want = textAt(op, 2);
        std::string path = textAt(op, 3);
        // Borrowed from op, and null when the operation has no fifth element.
        const json_t* body = json_array_get(op, 4);
        ReplyForm form = want == "want" ? ReplyForm::Json : want == "raw" ? ReplyForm::Raw : ReplyForm::None;
        // A renewal hook runs inside this call, so the lines it prints come before the line of the
        // request that triggered it.
        ApiReply reply = m_client.request(method.c_str(), path, body, form, {.renewSession = reauth});
        JsonRef line = outcome(reply);
        if (form == ReplyForm::Raw)
        {
            // The bytes by size and a checksum (FNV-1a, 32 bits), and the room left after them.
            uint32_t hash = 2166136261u;
            // Reading each byte as unsigned keeps values from 0x80 up from being sign-extended
            // into the hash. The product wraps modulo 2^32; an empty body leaves the start value,
            // and the single byte "a" gives 3826002220.
            for (unsigned char c : reply.raw)
                hash = (hash ^ c) * 16777619u;
            json_object_set_new(line.get(), "rawSize", json_integer(static_cast<json_int_t>(reply.raw.size())));
            json_object_set_new(line.get(), "rawHash", json_integer(hash));
            json_object_set_new(line.get(), "rawSpare",
                                json_integer(static_cast<json_int_t>(reply.raw.capacity() - reply.raw.size())));
        }
        printLine(line);
    }

    void installRelogin(const json_t* op)
    {
        std::string mode = textAt(op, 1);
        if (mode == "none")
        {
            m_client.setRenewalHook(nullptr);
            return;
        }
        std::string first = textAt(op, 2);
        std::string second = textAt(op, 3);
        // The strings are captured by value because op is freed once its line is done, while the
        // hook runs during later requests. Each run announces itself first, so a test can count
        // renewals. Modes other than "login" end in false, meaning the session was not renewed.
        m_client.setRenewalHook([this, mode, first, second](std::string* error) {
            printLine(JsonRef(json_pack("{s:s}", "event", "relogin")));
            if (mode == "login")
            {
                // Dropped first so that the login starts from a client holding no token.
                m_client.setToken({});
                ApiReply reply = m_client.login(first, second);
                *error = reply.error;
                return reply.ok;
            }
            if (mode == "nested")
            {
                // Makes a request from within the renewal of another one; here first is the path,
                // not a user. "inner" tells its line from that of the outer request, which follows
                // later.
                JsonRef line = outcome(m_client.request("GET", first));
                json_object_set_new(line.get(), "inner", json_true());
                printLine(line);
            }
            return false;
        });
    }

    void openWebSocket(const std::string& path)
    {
        StreamOpen opened = m_client.openStream(path);
        // Replaces any earlier stream, and does so even when opening failed, which leaves no
        // stream at all.
        m_stream = std::move(opened.stream);
        // A stand-alone reply carries the result, so this line has the same members as that of a
        // request.
        ApiReply reply;
        reply.ok = m_stream != nullptr;
        reply.error = opened.error;
        JsonRef line = outcome(reply);
        json_object_set_new(line.get(), "verify", json_boolean(m_client.verifiesCertificate()));
        printLine(line);
    }

    void readWebSocket(uint32_t timeoutMs)
    {
        // The codes are this probe's own: 0 object, 1 time-out, 3 not a JSON object, 2 closed.
        JsonMessageRead read;
        // Stays -1 when no stream is held, which tells that case from the four results of a real
        // read.
        int code = -1;
        if (m_stream)
        {
            read = readJsonMessage(*m_stream, std::chrono::milliseconds(timeoutMs));
            switch (read.kind)
            {
            case JsonMessageKind::Object:
                code = 0;
                break;
            case JsonMessageKind::Timeout:
                code = 1;
                break;
            case JsonMessageKind::Closed:
                code = 2;
                break;
            case JsonMessageKind::NotJson:
                code = 3;
                break;
            }
        }
        const JsonRef& message = read.message;
        JsonRef line(json_object());
        json_object_set_new(line.get(), "code", json_integer(code));
        // Copied because read keeps its own reference; without a message the member is null.
        json_object_set_new(line.get(), "message", message ? json_deep_copy(message.get()) : json_null());
        printLine(line);
    }

    void bench(json_int_t count, const std::string& path)
    {
        json_int_t connects = 0;
        json_int_t failures = 0;
        auto start = std::chrono::steady_clock::now();
        for (json_int_t i = 0; i < count; ++i)
        {
            // Renewal is off, so an HTTP 401 counts as a failure and no login is included in the
            // time.
            if (!m_client.request("GET", path, nullptr, ReplyForm::Json, {.renewSession = false}).ok)
                ++failures;
            // Summed per request: three requests over one fresh connection add 1, 0 and 0, so a
            // total near the count means connections are not being reused.
            connects += m_client.lastConnectionStats().newConnections;
        }
        std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        printLine(JsonRef(json_pack("{s:I,s:I,s:I,s:f}", "count", count, "failures", failures, "connects", connects,
                                    "seconds", elapsed.count())));
    }

    ApiClient m_client;
    bool m_connectionFailed = false;
    // Declared after m_client, so it is destroyed before the client that opened it.
    std::unique_ptr<MessageStream> m_stream;
};

} // namespace

int main(int argc, char** argv)
{
    bool verify = true;
    std::string server;
    for (int i = 1; i < argc; ++i)
    {
        std::string arg = argv[i];
        if (arg == "--no-verify")
            verify = false;
        else
            server = arg;
    }
    initProcess();
    // Constructed before the probe and destroyed after it, on the early return too, so the client
    // does not outlive the library.
    HttpLibrary http;
    if (!http.ready())
        return 2;
    {
        Probe probe(server, verify);
        std::string line;
        while (std::getline(std::cin, line))
        {
            json_error_t error;
            JsonRef op(json_loads(line.c_str(), 0, &error));
            // Text that fails to parse leaves op null, which is not an array either, so this one
            // test also stops the run on malformed or blank lines.
            if (!json_is_array(op.get()))
            {
                std::fprintf(stderr, "api_probe: not an operation: %s\n", line.c_str());
                return 1;
            }
            probe.run(op.get());
        }
    }
    // Reached at the end of input. Failed requests show in their own lines, not in the exit code.
    return 0;
}
