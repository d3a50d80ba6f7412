// SPDX-License-Identifier: Apache-2.0
// Where a WebSocket connection goes: the parts of an "http(s)://" or "ws(s)://" URL.
#pragma once

#include <cstdint>
#include <string>

struct WebSocketUrl
{
    bool secure = false;
    // Without the brackets of an IPv6 literal.
    std::string host;
    uint16_t port = 0;
    // Path and query as sent in the request line; at least "/".
    std::string target;
    // The host is an IPv4 or IPv6 literal: no name to resolve, no SNI, and the certificate
    // must name the address.
    bool hostIsAddress = false;
    bool hostIsIpv6 = false;

    // The host as written in a URL, with the brackets of an IPv6 literal.
    std::string urlHost() const;
    // Value of the Host header: the port only when it is not the scheme's default.
    std::string hostHeader() const;
    // "host:port" for messages.
    std::string hostAndPort() const;
};

// False, with the reason in `error`, when the URL cannot name a WebSocket server.
bool parseWebSocketUrl(const std::string& url, WebSocketUrl* parsed, std::string* error);
