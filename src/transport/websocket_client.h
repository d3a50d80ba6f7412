// SPDX-License-Identifier: Apache-2.0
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

    // After this much silence a ping goes out, so that proxies that cut idle connections
    // (nginx's proxy_read_timeout, 60 s unless configured) keep a quiet stream; a connection
    // that stays silent twice as long, pong included, counts as lost.
    static constexpr std::chrono::milliseconds kDefaultPingAfter{15000};

    // For the next connect; zero: no pings.
    void setPingAfter(std::chrono::milliseconds silence) { m_pingAfter = silence; }

    // Connects to an "http://" or "https://" URL (ws or wss on the wire); the whole set-up
    // (resolve, connect, proxy tunnel, TLS and WebSocket handshakes) is bounded by the
    // time-out. The forward proxy, if any, is chosen from the environment as libcurl does
    // (chooseProxy). With `verifyCertificate` the server's certificate and host name are
    // checked (wss only).
    bool connect(const std::string& url, std::chrono::milliseconds timeout, bool verifyCertificate, std::string* error);

    // Waits up to the time-out for one whole message; `payload` views it in the connection's
    // buffer until the next read or disconnect.
    WebSocketRead readMessage(std::string_view* payload, WebSocketMessageType* type, std::chrono::milliseconds timeout,
                              std::string* error);
    // The same, appending the payload to the stream.
    WebSocketRead readMessage(ByteStream* stream, WebSocketMessageType* type, std::chrono::milliseconds timeout,
                              std::string* error);

    // Sends one text message.
    bool sendText(std::string_view text, std::string* error);

    // Closes the connection (close handshake bounded in time); safe to call more than once.
    void disconnect();

    // The code and reason of the server's close frame ("1000", "1001 going away"), once a read
    // ended with it; empty otherwise.
    std::string closeFrame() const;

    // Closes the connection without the close handshake; safe to call more than once.
    void disconnectNow();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
    std::chrono::milliseconds m_pingAfter = kDefaultPingAfter;
};
