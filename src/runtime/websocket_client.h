// WebSocket client (ws:// and wss://) with message reads that can time out without losing data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>

#include "runtime/byte_stream.h"

enum class WebSocketMessageType
{
    Text,
    Binary,
};

class WebSocketClient
{
public:
    // The tag names the client in diagnostics only.
    explicit WebSocketClient(const char* tag);
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Verify the server's certificate and host name (wss only). Off unless set.
    bool verifyCertificate = false;

    // Connects to an "http://" or "https://" URL (ws or wss on the wire); the whole set-up
    // (resolve, connect, TLS and WebSocket handshakes) is bounded by the time-out.
    bool connect(const char* url, uint32_t timeoutMs);

    // Waits up to the time-out for one whole message and appends its payload to the stream.
    // 0: a message arrived; 1: nothing within the time-out (the connection stays usable and
    // the next call gets the next message); any other value: the connection failed or closed.
    int readMessage(ByteStream* stream, WebSocketMessageType* type, uint32_t timeoutMs);

    // Sends one text message; length -1 means up to the NUL.
    bool sendText(const char* text, ssize_t length);

    // Closes the connection (close handshake bounded in time); safe to call more than once.
    void disconnect();

    // Why the last connect, read or send failed.
    const std::string& lastError() const;

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};
