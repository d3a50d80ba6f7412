// SPDX-License-Identifier: Apache-2.0
// WebSocket streams named by the server, opened with the client's settings and read as JSON.
#include "transport/json_channel.h"

#include "transport/api_client.h"
#include "transport/websocket_client.h"
#include "util/byte_stream.h"

namespace {

// Messages are read into one buffer that grows in large steps, as output messages are often large.
constexpr size_t kMessageBufferSize = 65536;

// A connected WebSocket client as a stream of messages, each handed out from one buffer.
class WebSocketStream : public MessageStream
{
public:
    explicit WebSocketStream(std::unique_ptr<WebSocketClient> client)
        : m_client(std::move(client)),
          m_message(kMessageBufferSize)
    {
        m_message.allocationStep = kMessageBufferSize;
    }
    ~WebSocketStream() override { close(); }

    StreamRead read(std::chrono::milliseconds timeout) override
    {
        StreamRead read;
        m_message.clear();
        WebSocketMessageType type = WebSocketMessageType::Binary;
        switch (m_client->readMessage(&m_message, &type, timeout, &read.reason))
        {
        case WebSocketRead::Message:
            read.result = StreamWait::Message;
            read.data = std::string_view(m_message.data(), m_message.size());
            read.text = type == WebSocketMessageType::Text;
            break;
        case WebSocketRead::Timeout:
            read.result = StreamWait::Timeout;
            break;
        case WebSocketRead::Closed:
            read.result = StreamWait::Closed;
            break;
        }
        return read;
    }

    bool sendText(std::string_view text, std::string* error) override { return m_client->sendText(text, error); }

    void close() override { m_client->disconnect(); }

    void closeNow() override { m_client->disconnectNow(); }

private:
    std::unique_ptr<WebSocketClient> m_client;
    ByteStream m_message;
};

} // namespace

std::unique_ptr<MessageStream> ApiClient::connectStream(const std::string& path, const RequestOptions& options,
                                                        std::string* error)
{
    auto client = std::make_unique<WebSocketClient>();
    if (!client->connect(m_baseUrl + path, timeoutOf(options), m_verifyCertificate, error))
        return nullptr;
    return std::make_unique<WebSocketStream>(std::move(client));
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
