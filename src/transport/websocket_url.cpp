// SPDX-License-Identifier: Apache-2.0
// Where a WebSocket connection goes: the parts of an "http(s)://" or "ws(s)://" URL.
#include "transport/websocket_url.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "util/sockets.h"

namespace {

// Splits a URL from left to right: scheme, authority (host and port), then path and query. The
// scheme comes first because it decides the default port, and the authority's end marks where the
// target starts. Each helper rejects what it cannot accept, and the parser stops at the first
// rejection. The WebSocketUrl methods then put the stored parts together again for headers and
// messages.
std::optional<bool> schemeIsSecure(const std::string& scheme)
{
    std::string lower(scheme);
    // The character is taken as unsigned because std::tolower is undefined for negative values
    // other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "http" || lower == "ws")
        return false;
    if (lower == "https" || lower == "wss")
        return true;
    return std::nullopt;
}

bool isIpv4Literal(const std::string& host)
{
    in_addr address;
    return inet_pton(AF_INET, host.c_str(), &address) == 1;
}

bool isIpv6Literal(const std::string& host)
{
    in6_addr address;
    return inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// An empty text keeps the scheme's default port.
std::optional<uint16_t> parsePort(const std::string& text, uint16_t defaultPort)
{
    if (text.empty())
        return defaultPort;
    // Five digits are enough for 65535, and the limit keeps std::stoul from throwing on a huge
    // number. "65536" passes here and fails the range check below; "000080" is refused for its
    // length.
    if (text.size() > 5 || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return std::nullopt;
    unsigned long port = std::stoul(text);
    if (port == 0 || port > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(port);
}

// Refusing '@' turns away URLs with user information such as "user@host". Bytes above 0x7f are let
// through.
bool isAcceptableHostName(const std::string& host)
{
    return !host.empty() && std::none_of(host.begin(), host.end(), [](unsigned char c) {
        return c <= ' ' || c == '@' || c == '[' || c == ']' || c == ':' || c == '\\' || c == 0x7f;
    });
}

// Splits "host[:port]" or "[v6]:port" into host and port text; false when malformed.
bool splitAuthority(const std::string& authority, WebSocketUrl* parsed, std::string* portText)
{
    if (!authority.empty() && authority.front() == '[')
    {
        size_t close = authority.find(']');
        if (close == std::string::npos)
            return false;
        // For "[::1]:9000" the bracket closes at index 4, so the host is the 3 characters "::1"
        // and the rest is ":9000", which gives port text "9000".
        parsed->host = authority.substr(1, close - 1);
        std::string rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':')
            return false;
        *portText = rest.empty() ? std::string() : rest.substr(1);
        parsed->hostIsIpv6 = true;
        return isIpv6Literal(parsed->host);
    }
    // The first colon ends the host, so an IPv6 address without brackets fails: "::1" leaves an
    // empty host. "host:" gives an empty port text and so the default port.
    size_t colon = authority.find(':');
    parsed->host = authority.substr(0, colon);
    *portText = colon == std::string::npos ? std::string() : authority.substr(colon + 1);
    return isAcceptableHostName(parsed->host);
}

} // namespace

std::string WebSocketUrl::urlHost() const
{
    return hostIsIpv6 ? "[" + host + "]" : host;
}

std::string WebSocketUrl::hostHeader() const
{
    // A port counts as default only for its own scheme: 443 is left out with a secure URL, but a
    // plain one gives "host:443".
    uint16_t defaultPort = secure ? 443 : 80;
    return port == defaultPort ? urlHost() : urlHost() + ":" + std::to_string(port);
}

std::string WebSocketUrl::hostAndPort() const
{
    return urlHost() + ":" + std::to_string(port);
}

// On failure `parsed` may already hold some of the parts, so use it only after true.
bool parseWebSocketUrl(const std::string& url, WebSocketUrl* parsed, std::string* error)
{
    *parsed = WebSocketUrl();
    *error = "invalid WebSocket URL \"" + url + "\"";
    size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos)
        return false;
    std::optional<bool> secure = schemeIsSecure(url.substr(0, schemeEnd));
    if (!secure)
        return false;
    parsed->secure = *secure;

    size_t authorityStart = schemeEnd + 3;
    // Without a '/', '?' or '#', find_first_of returns npos, the largest size_t, and the minimum
    // makes the authority run to the end of the URL.
    size_t authorityEnd = std::min(url.find_first_of("/?#", authorityStart), url.size());
    std::string portText;
    if (!splitAuthority(url.substr(authorityStart, authorityEnd - authorityStart), parsed, &portText))
        return false;
    std::optional<uint16_t> port = parsePort(portText, parsed->secure ? 443 : 80);
    if (!port)
        return false;
    parsed->port = *port;
    parsed->hostIsAddress = parsed->hostIsIpv6 || isIpv4Literal(parsed->host);

    // The fragment never goes on the wire.
    std::string target = url.substr(authorityEnd, url.find('#', authorityEnd) - authorityEnd);
    // The target goes into the request line as it is: a blank would end it, a line end would
    // start a header of the server's choosing.
    if (std::any_of(target.begin(), target.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
        return false;
    parsed->target = target.empty() || target.front() != '/' ? "/" + target : target;
    // The error text was set before parsing began, so each early return leaves it in place; only
    // success clears it.
    error->clear();
    return true;
}
