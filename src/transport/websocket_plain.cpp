// SPDX-License-Identifier: Apache-2.0
// The unencrypted WebSocket stream (ws://).
#include "transport/websocket_beast.h"

namespace {

class PlainWebSocketTransport final : public BeastWebSocketTransport<boost::asio::ip::tcp::socket>
{
public:
    PlainWebSocketTransport(boost::asio::io_context& io, std::chrono::milliseconds pingAfter)
        : BeastWebSocketTransport(pingAfter, io)
    {
    }

private:
    void asyncSecure(const WebSocketUrl&, WebSocketOpenHandler done) override { done({}); }
};

} // namespace

std::unique_ptr<WebSocketTransport> makePlainWebSocketTransport(boost::asio::io_context& io,
                                                                std::chrono::milliseconds pingAfter)
{
    return std::make_unique<PlainWebSocketTransport>(io, pingAfter);
}
