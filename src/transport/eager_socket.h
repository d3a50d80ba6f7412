// SPDX-License-Identifier: Apache-2.0
// A TCP socket for the WebSocket stream whose reads complete at once, without a round through
// the I/O context, when bytes are already waiting.
#pragma once

#include <cstddef>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/teardown.hpp>

// A stream that arrives faster than it is read would otherwise cost, for every piece, a
// completion queued in the I/O context and a look at the reactor (an epoll_wait) before the
// next receive. Here a read first receives without waiting; with bytes (or an error) at hand
// it calls its handler directly, which may start the next read the same way, so the depth of
// such calls is bounded: past it, and whenever nothing is waiting, the read is the socket's
// ordinary asynchronous one. Everything else is the socket's own.
class EagerSocket
{
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;

    // Direct completions in a row before one goes through the I/O context.
    static constexpr int kMostNested = 16;

    explicit EagerSocket(boost::asio::io_context& io) : m_socket(io) {}

    executor_type get_executor() noexcept { return m_socket.get_executor(); }
    boost::asio::ip::tcp::socket& next_layer() noexcept { return m_socket; }

    template <class Buffers, class Token> auto async_read_some(const Buffers& buffers, Token&& token)
    {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const Buffers& buffers) {
                boost::system::error_code result;
                std::size_t received = 0;
                if (m_nested < kMostNested && eagerReceive(buffers, &result, &received))
                {
                    ++m_nested;
                    std::move(handler)(result, received);
                    --m_nested;
                    return;
                }
                m_socket.async_read_some(buffers, std::move(handler));
            },
            token, buffers);
    }

    template <class Buffers, class Token> auto async_write_some(const Buffers& buffers, Token&& token)
    {
        return m_socket.async_write_some(buffers, std::forward<Token>(token));
    }

private:
    // Whether the receive got bytes or failed for good; false when it would have to wait.
    template <class Buffers>
    bool eagerReceive(const Buffers& buffers, boost::system::error_code* result, std::size_t* received)
    {
        // Only receives made here see the mode; the asynchronous operations wait as before.
        if (!m_socket.non_blocking())
        {
            m_socket.non_blocking(true, *result);
            if (*result)
                return false;
        }
        *received = m_socket.receive(buffers, 0, *result);
        return *result != boost::asio::error::would_block && *result != boost::asio::error::try_again;
    }

    boost::asio::ip::tcp::socket m_socket;
    int m_nested = 0;
};

// Closing the WebSocket closes the socket underneath as usual.
inline void teardown(boost::beast::role_type role, EagerSocket& socket, boost::system::error_code& error)
{
    boost::beast::websocket::teardown(role, socket.next_layer(), error);
}

template <class Handler> void async_teardown(boost::beast::role_type role, EagerSocket& socket, Handler&& handler)
{
    boost::beast::websocket::async_teardown(role, socket.next_layer(), std::forward<Handler>(handler));
}
