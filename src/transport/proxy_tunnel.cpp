// SPDX-License-Identifier: Apache-2.0
// The HTTP CONNECT exchange that opens a tunnel through a forward proxy to the server.
#include "transport/proxy_tunnel.h"

#include <openssl/evp.h>

#include <vector>

#include "util/version.h"

namespace {

// The reason phrase is the proxy's own text, shown to the user: printable ASCII only, short.
constexpr std::size_t kShownReasonBytes = 80;

std::string base64(const std::string& text)
{
    std::vector<unsigned char> encoded(4 * ((text.size() + 2) / 3) + 1);
    int size = EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
    return std::string(reinterpret_cast<const char*>(encoded.data()), size > 0 ? static_cast<std::size_t>(size) : 0);
}

std::string harmlessReason(std::string_view reason)
{
    std::string shown;
    for (char c : reason.substr(0, kShownReasonBytes))
        shown += c >= 0x20 && c < 0x7f ? c : '?';
    return shown;
}

} // namespace

std::string connectRequest(const WebSocketUrl& url, const ProxyAddress& proxy)
{
    std::string target = url.hostAndPort();
    std::string request = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!proxy.credentials.empty())
        request += "Proxy-Authorization: Basic " + base64(proxy.credentials) + "\r\n";
    request += std::string("User-Agent: ") + kUserAgent + "\r\n\r\n";
    return request;
}

std::string checkTunnelReply(const std::string& reply, std::size_t headerSize, const WebSocketUrl& url,
                             const ProxyAddress& proxy)
{
    std::string_view header(reply.data(), std::min(headerSize, reply.size()));
    std::string_view statusLine = header.substr(0, header.find("\r\n"));
    // "HTTP/1.1 200 Connection established"
    bool wellFormed = statusLine.size() >= 12 && statusLine.starts_with("HTTP/1.") && statusLine[8] == ' ' &&
                      statusLine.substr(9, 3).find_first_not_of("0123456789") == std::string_view::npos &&
                      (statusLine.size() == 12 || statusLine[12] == ' ');
    if (!wellFormed)
        return proxy.describe() + " gave no HTTP answer to the tunnel request";
    std::string_view status = statusLine.substr(9, 3);
    if (status[0] != '2')
    {
        std::string_view reason = statusLine.size() > 13 ? statusLine.substr(13) : std::string_view();
        std::string text =
            proxy.describe() + " refused the connection to " + url.hostAndPort() + ": HTTP " + std::string(status);
        if (!reason.empty())
            text += " " + harmlessReason(reason);
        // Some proxies (tinyproxy) answer wrong credentials with 401 rather than 407.
        if (status == "407" || status == "401")
            text += proxy.credentials.empty() ? " (no user name and password in the proxy URL)"
                                              : " (user name or password not accepted)";
        return text;
    }
    if (reply.size() > headerSize)
        return proxy.describe() + " sent data before the tunnel to " + url.hostAndPort() + " was used";
    return {};
}
