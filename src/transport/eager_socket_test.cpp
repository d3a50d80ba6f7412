// SPDX-License-Identifier: Apache-2.0
// The socket layer that completes reads at once when bytes are waiting: it delivers every
// byte in order, bounds how deeply such completions nest, and waits as usual otherwise.
#include "transport/eager_socket.h"

#include <string>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A connected pair on the loopback interface: `sender` writes what `reader` reads.
struct Connection
{
    asio::io_context io;
    EagerSocket reader{io};
    tcp::socket sender{io};

    Connection()
    {
        tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        reader.next_layer().connect(acceptor.local_endpoint());
        acceptor.accept(sender);
    }

    // Writes the bytes and waits until all of them can be received.
    void send(const std::string& bytes)
    {
        asio::write(sender, asio::buffer(bytes));
        while (reader.next_layer().available() < bytes.size())
            ;
    }
};

// Reads one byte at a time, each read started from the handler of the one before, as the
// WebSocket stream reads piece after piece; records how deeply the handlers nest.
struct ByteReader
{
    Connection& connection;
    std::string received;
    int depth = 0;
    int deepest = 0;
    boost::system::error_code failure;
    size_t wanted;
    char byte = 0;

    void start()
    {
        connection.reader.async_read_some(asio::buffer(&byte, 1), [this](boost::system::error_code error, size_t n) {
            ++depth;
            deepest = std::max(deepest, depth);
            if (error)
                failure = error;
            else
                received.append(&byte, n);
            if (!error && received.size() < wanted)
                start();
            --depth;
        });
    }
};

TEST(EagerSocket, WaitingBytesCompleteAtOnceWithBoundedNesting)
{
    Connection connection;
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes += static_cast<char>('a' + i % 26);
    connection.send(bytes);
    ByteReader reader{connection, {}, 0, 0, {}, bytes.size()};
    reader.start();
    // The first reads completed without the I/O context running, up to the bound.
    EXPECT_EQ(reader.received, bytes.substr(0, EagerSocket::kMostNested));
    connection.io.run();
    EXPECT_EQ(reader.received, bytes);
    EXPECT_FALSE(reader.failure);
    EXPECT_LE(reader.deepest, EagerSocket::kMostNested + 1);
}

TEST(EagerSocket, ReadWaitsWhenNothingIsThereAndSeesTheEnd)
{
    Connection connection;
    ByteReader reader{connection, {}, 0, 0, {}, 3};
    reader.start();
    EXPECT_EQ(reader.received, "");
    connection.io.poll();
    EXPECT_EQ(reader.received, "");
    asio::write(connection.sender, asio::buffer(std::string("xyz")));
    connection.sender.shutdown(tcp::socket::shutdown_send);
    connection.io.run();
    EXPECT_EQ(reader.received, "xyz");
    // After the last byte the end of the stream arrives as an error, at once or after a wait.
    reader.wanted = 4;
    connection.io.restart();
    reader.start();
    connection.io.run();
    EXPECT_EQ(reader.failure, asio::error::eof);
}

} // namespace
