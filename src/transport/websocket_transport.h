// SPDX-License-Identifier: Apache-2.0
// The WebSocket stream behind WebSocketClient, with the plain and the TLS variant built in
// separate translation units (each is a large template instantiation).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "transport/proxy_choice.h"
#include "transport/websocket_url.h"

using WebSocketHandler = std::function<void(const boost::system::error_code&)>;
// Receives the empty text on success, else what failed, in words for the user.
using WebSocketOpenHandler = std::function<void(const std::string& failure)>;

class WebSocketTransport
{
public:
    virtual ~WebSocketTransport() = default;

    // Connects to the first candidate that answers (the proxy's addresses when `proxy` is
    // set, which then opens a tunnel to the server), then runs the TLS and WebSocket
    // handshakes. `url` and `proxy` must stay alive until `done` has run.
    virtual void asyncOpen(const std::vector<boost::asio::ip::tcp::endpoint>& candidates, const WebSocketUrl& url,
                           const ProxyAddress* proxy, WebSocketOpenHandler done) = 0;
    // Appends one whole message to the buffer.
    virtual void asyncRead(boost::beast::flat_buffer& buffer, WebSocketHandler done) = 0;
    virtual bool lastMessageWasText() const = 0;
    // When the last bytes arrived: a piece of a message, a ping, a pong or a close frame.
    virtual std::chrono::steady_clock::time_point lastReceived() const = 0;
    // Sends a ping; like every write, never while another write is pending.
    virtual void asyncPing(WebSocketHandler done) = 0;
    // The text must stay alive until `done` has run.
    virtual void asyncWriteText(boost::asio::const_buffer text, WebSocketHandler done) = 0;
    virtual void asyncClose(WebSocketHandler done) = 0;
    // Closes the socket at once: every pending operation completes with an error.
    virtual void abort() = 0;
    // The code and reason of the server's close frame, once one arrived ("1000", "1011 overload");
    // empty before.
    virtual std::string closeFrame() const = 0;
};

std::unique_ptr<WebSocketTransport> makePlainWebSocketTransport(boost::asio::io_context& io);
std::unique_ptr<WebSocketTransport> makeTlsWebSocketTransport(boost::asio::io_context& io, bool verifyCertificate);
