// WebSocket client (ws:// and wss://) with message reads that can time out without losing data.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/byte_stream.h"

enum class WebSocketMessageType
{
    Text,
    Binary,
};

// How a wait for a message ended.
enum class WebSocketRead
{
    Message, // a whole message arrived
    Timeout, // nothing within the time-out; the connection stays usable and the next read
             // gets the next message
    Closed,  // the connection failed or was closed
};

class WebSocketClient
{
public:
    WebSocketClient();
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Connects to an "http://" or "https://" URL (ws or wss on the wire); the whole set-up
    // (resolve, connect, TLS and WebSocket handshakes) is bounded by the time-out. With
    // `verifyCertificate` the server's certificate and host name are checked (wss only).
    bool connect(const std::string& url, std::chrono::milliseconds timeout, bool verifyCertificate,
                 std::string* error);

    // Waits up to the time-out for one whole message and appends its payload to the stream.
    WebSocketRead readMessage(ByteStream* stream, WebSocketMessageType* type, std::chrono::milliseconds timeout,
                              std::string* error);

    // Sends one text message.
    bool sendText(std::string_view text, std::string* error);

    // Closes the connection (close handshake bounded in time); safe to call more than once.
    void disconnect();

    bool connected() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};
