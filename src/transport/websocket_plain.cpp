// SPDX-License-Identifier: Apache-2.0
// The unencrypted WebSocket stream (ws://).
#include "transport/eager_socket.h"
#include "transport/websocket_beast.h"

namespace {

// Runs the shared Beast transport directly on an EagerSocket, and the factory function hands it
// out as a WebSocketTransport.
class PlainWebSocketTransport final : public BeastWebSocketTransport<EagerSocket>
{
public:
    explicit PlainWebSocketTransport(boost::asio::io_context& io) : BeastWebSocketTransport(io) {}

private:
    // With no TLS handshake to run, `done` is called before this returns; the empty text means
    // success.
    void asyncSecure(const WebSocketUrl&, WebSocketOpenHandler done) override { done({}); }
};

} // namespace

std::unique_ptr<WebSocketTransport> makePlainWebSocketTransport(boost::asio::io_context& io)
{
    return std::make_unique<PlainWebSocketTransport>(io);
}
