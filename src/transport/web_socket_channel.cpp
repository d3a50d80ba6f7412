// WebSocket streams named by the server, opened with the client's settings and read as JSON.
#include "runtime/byte_stream.h"
#include "runtime/websocket_client.h"
#include "transport/api_client.h"

bool ApiClient::openWebSocket(const std::string& path, WebSocketClient& client)
{
    // The path comes from the server's reply; anything not starting with "/" would change the
    // host the URL names ("@other.host/x" turns the base URL into user information).
    if (path.starts_with('/'))
    {
        if (verifyCertificate)
            client.verifyCertificate = true;
        if (client.connect((baseUrl + path).c_str(), requestTimeoutMs))
            return true;
    }
    lastError = "Cannot establish WebSocket connection";
    connectionFailed = true;
    return false;
}

int readJsonMessage(WebSocketClient& client, uint32_t timeoutMs, JsonRef& out)
{
    out.reset();
    ByteStream message(8192);
    WebSocketMessageType type;
    int code = client.readMessage(&message, &type, timeoutMs);
    if (code != 0)
        return code;
    out.reset(json_loadb(message.data(), message.size(), 0, nullptr));
    return json_is_object(out.get()) ? 0 : 3;
}
