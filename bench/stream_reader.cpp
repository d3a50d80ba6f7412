// SPDX-License-Identifier: Apache-2.0
// The bare reader of bench/stream: Boost.Beast's synchronous WebSocket client reads the stream
// of stream_server message by message into one buffer and drops each, up to "completed".
//
//   stream_reader http://127.0.0.1:PORT     prints "MESSAGES BYTES"
#include <cstdio>
#include <string>
#include <string_view>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

int main(int argc, char** argv)
{
    namespace asio = boost::asio;
    namespace websocket = boost::beast::websocket;
    const std::string url = argc == 2 ? argv[1] : "";
    const size_t colon = url.rfind(':');
    if (!url.starts_with("http://") || colon < 7)
    {
        std::fprintf(stderr, "usage: stream_reader http://HOST:PORT\n");
        return 2;
    }
    const std::string host = url.substr(7, colon - 7);
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    websocket::stream<asio::ip::tcp::socket> ws(io);
    asio::connect(ws.next_layer(), resolver.resolve(host, url.substr(colon + 1)));
    ws.read_message_max(std::size_t{64} << 20);
    ws.handshake(host, "/v1/ws/stream");
    boost::beast::flat_buffer buffer;
    size_t messages = 0;
    size_t bytes = 0;
    for (;;)
    {
        const size_t size = ws.read(buffer);
        ++messages;
        bytes += size;
        const auto data = buffer.cdata();
        const bool last =
            size < 64 && std::string_view(static_cast<const char*>(data.data()), size).find("\"completed\"") !=
                             std::string_view::npos;
        buffer.consume(size);
        if (last)
            break;
    }
    ws.close(websocket::close_code::normal);
    std::printf("%zu %zu\n", messages, bytes);
    return 0;
}
