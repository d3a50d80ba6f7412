// SPDX-License-Identifier: Apache-2.0
// The HTTP CONNECT exchange that opens a tunnel through a forward proxy to the server.
#pragma once

#include <cstddef>
#include <string>

#include "transport/proxy_choice.h"
#include "transport/websocket_url.h"

// The request asking the proxy for a byte stream to the URL's host and port, with Basic
// proxy authorization when the proxy URL held credentials.
std::string connectRequest(const WebSocketUrl& url, const ProxyAddress& proxy);

// Checks the proxy's answer: `reply` holds what was read, of which the first `headerSize`
// bytes end with the blank line. Returns the empty text when the tunnel is open, else what
// went wrong in words for the user, naming the proxy (never its password) and the server.
std::string checkTunnelReply(const std::string& reply, std::size_t headerSize, const WebSocketUrl& url,
                             const ProxyAddress& proxy);
