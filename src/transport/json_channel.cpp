// SPDX-License-Identifier: Apache-2.0
// WebSocket streams named by the server, opened with the client's settings and read as JSON.
#include "transport/json_channel.h"

#include <chrono>

#include "transport/api_client.h"
#include "transport/websocket_client.h"

namespace {

// The URL of a stream as a trace shows it: with the scheme on the wire, credentials left out.
std::string streamUrlForTrace(const std::string& url)
{
    std::string shown = redactUrl(url);
    if (shown.starts_with("http"))
        shown.replace(0, 4, "ws");
    return shown;
}

std::string count(size_t number, const char* what)
{
    return std::to_string(number) + " " + what + (number == 1 ? "" : "s");
}

// A connected WebSocket client as a stream of messages, each handed out as a view of the
// client's buffer.
class WebSocketStream : public MessageStream
{
public:
    WebSocketStream(std::unique_ptr<WebSocketClient> client, WebApi::TraceSink trace, std::string url)
        : m_client(std::move(client)),
          m_trace(std::move(trace)),
          m_url(std::move(url))
    {
    }
    ~WebSocketStream() override { close(); }

    StreamRead read(std::chrono::milliseconds timeout) override
    {
        StreamRead read;
        WebSocketMessageType type = WebSocketMessageType::Binary;
        switch (m_client->readMessage(&read.data, &type, timeout, &read.reason))
        {
        case WebSocketRead::Message:
            ++m_received;
            read.result = StreamWait::Message;
            read.text = type == WebSocketMessageType::Text;
            break;
        case WebSocketRead::Timeout:
            read.result = StreamWait::Timeout;
            break;
        case WebSocketRead::Closed:
            read.result = StreamWait::Closed;
            if (m_ending.empty())
            {
                const std::string frame = m_client->closeFrame();
                m_ending = frame.empty() ? "ended: " + read.reason : "closed by the server (close code " + frame + ")";
            }
            break;
        }
        return read;
    }

    bool sendText(std::string_view text, std::string* error) override
    {
        if (!m_client->sendText(text, error))
            return false;
        ++m_sent;
        return true;
    }

    void close() override
    {
        m_client->disconnect();
        traceEnd("closed by the client");
    }

    void closeNow() override
    {
        m_client->disconnectNow();
        traceEnd("closed at once by the client");
    }

private:
    // The stream's one closing line: how it ended and the messages counted.
    void traceEnd(const char* byClient)
    {
        if (!m_trace || m_traced)
            return;
        m_traced = true;
        m_trace("WebSocket " + m_url + ": " + (m_ending.empty() ? std::string(byClient) : m_ending) + ", " +
                count(m_received, "message") + " received, " + std::to_string(m_sent) + " sent");
    }

    std::unique_ptr<WebSocketClient> m_client;
    WebApi::TraceSink m_trace;
    std::string m_url; // for the trace
    std::string m_ending;
    size_t m_received = 0;
    size_t m_sent = 0;
    bool m_traced = false;
};

} // namespace

std::unique_ptr<MessageStream> ApiClient::connectStream(const std::string& path, const RequestOptions& options,
                                                        std::string* error)
{
    auto client = std::make_unique<WebSocketClient>();
    const std::string url = m_baseUrl + path;
    const std::string shownUrl = tracing() ? streamUrlForTrace(url) : std::string();
    const auto started = std::chrono::steady_clock::now();
    const bool connected = client->connect(url, timeoutOf(options), m_verifyCertificate, error);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    if (tracing())
        trace("WebSocket " + shownUrl + ": " + (connected ? "connected" : "failed (" + *error + ")") + " in " +
              std::to_string(elapsed.count()) + " ms, " + describeProxyForTrace());
    if (!connected)
    {
        // A set-up that used up the client's own limit: which limit, and how to give it more.
        if (options.timeout.count() == 0 && elapsed >= timeoutOf(options))
            *error += " after " + describeSeconds(timeoutOf(options)) + kRaiseRequestLimit;
        return nullptr;
    }
    return std::make_unique<WebSocketStream>(std::move(client), traceSink(), shownUrl);
}

JsonMessageRead readJsonMessage(MessageStream& stream, std::chrono::milliseconds timeout)
{
    JsonMessageRead read;
    StreamRead message = stream.read(timeout);
    switch (message.result)
    {
    case StreamWait::Timeout:
        read.kind = JsonMessageKind::Timeout;
        return read;
    case StreamWait::Closed:
        read.kind = JsonMessageKind::Closed;
        read.reason = std::move(message.reason);
        return read;
    case StreamWait::Message:
        break;
    }
    // Texts may hold NUL (\u0000) like any other character; readers take their lengths.
    read.message.reset(json_loadb(message.data.data(), message.data.size(), JSON_ALLOW_NUL, nullptr));
    read.kind = json_is_object(read.message.get()) ? JsonMessageKind::Object : JsonMessageKind::NotJson;
    return read;
}
