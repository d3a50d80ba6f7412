// SPDX-License-Identifier: Apache-2.0
// WebSocket streams named by the server, opened with the client's settings and read as JSON.
#include "transport/json_channel.h"

#include "transport/api_client.h"
#include "transport/websocket_client.h"
#include "util/byte_stream.h"

bool ApiClient::openWebSocket(const std::string& path, WebSocketClient& client, std::string* detail)
{
    // The path comes from the server's reply; anything not starting with "/" would change the
    // host the URL names ("@other.host/x" turns the base URL into user information).
    detail->clear();
    if (path.starts_with('/') && client.connect(m_baseUrl + path, m_requestTimeout, m_verifyCertificate, detail))
        return true;
    m_connectionFailed = true;
    return false;
}

JsonMessageRead readJsonMessage(WebSocketClient& client, std::chrono::milliseconds timeout, JsonRef& out,
                                std::string* error)
{
    out.reset();
    ByteStream message(8192);
    WebSocketMessageType type;
    switch (client.readMessage(&message, &type, timeout, error))
    {
    case WebSocketRead::Timeout:
        return JsonMessageRead::Timeout;
    case WebSocketRead::Closed:
        return JsonMessageRead::Closed;
    case WebSocketRead::Message:
        break;
    }
    // Texts may hold NUL (\u0000) like any other character; readers take their lengths.
    out.reset(json_loadb(message.data(), message.size(), JSON_ALLOW_NUL, nullptr));
    return json_is_object(out.get()) ? JsonMessageRead::Object : JsonMessageRead::NotJson;
}
