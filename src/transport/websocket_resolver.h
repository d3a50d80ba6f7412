// SPDX-License-Identifier: Apache-2.0
// Host name look-up for WebSocket connections, bounded by the connection's deadline.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "transport/websocket_url.h"

// The addresses to try for the URL's host and port; false, with the reason in `error`, when the
// name cannot be resolved before the deadline.
bool resolveWebSocketHost(const WebSocketUrl& url, std::chrono::steady_clock::time_point deadline,
                          std::vector<boost::asio::ip::tcp::endpoint>* candidates, std::string* error);
