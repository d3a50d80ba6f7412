// SPDX-License-Identifier: Apache-2.0
// The WebSocket stream on Boost.Beast, shared by the plain and the TLS transport.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>

#include "util/version.h"
#include "transport/proxy_tunnel.h"
#include "transport/websocket_transport.h"

template <class Layer> class BeastWebSocketTransport : public WebSocketTransport
{
public:
    template <class... LayerArguments>
    explicit BeastWebSocketTransport(LayerArguments&&... arguments) : m_ws(std::forward<LayerArguments>(arguments)...)
    {
        namespace websocket = boost::beast::websocket;
        // Script output and console replies can be large single messages.
        m_ws.read_message_max(std::size_t{64} << 20);
        m_ws.set_option(websocket::stream_base::decorator(
            [](websocket::request_type& request) { request.set(boost::beast::http::field::user_agent, kUserAgent); }));
        // Set-up and closing are bounded by the caller, and so is silence (the caller pings): a
        // timer of Beast's own would be set again on every read.
        m_ws.set_option(
            websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
        // Pings, pongs and close frames count as signs of life like messages.
        m_ws.control_callback([this](websocket::frame_type, boost::beast::string_view) { noteReceived(); });
    }

    void asyncOpen(const std::vector<boost::asio::ip::tcp::endpoint>& candidates, const WebSocketUrl& url,
                   const ProxyAddress* proxy, WebSocketOpenHandler done) override
    {
        boost::asio::async_connect(
            lowestLayer(), candidates,
            [this, &url, proxy, done](const boost::system::error_code& error, const boost::asio::ip::tcp::endpoint&) {
                if (error)
                    return done("cannot connect to " + (proxy ? proxy->describe() : url.hostAndPort()) + ": " +
                                error.message());
                // Commands are small and answered at once; do not hold them back.
                boost::system::error_code ignored;
                lowestLayer().set_option(boost::asio::ip::tcp::no_delay(true), ignored);
                auto secureAndUpgrade = [this, &url, done](const std::string& failure) {
                    if (!failure.empty())
                        return done(failure);
                    asyncSecure(url, [this, &url, done](const std::string& failure) {
                        if (!failure.empty())
                            return done(failure);
                        asyncUpgrade(url, done);
                    });
                };
                if (proxy)
                    asyncTunnel(url, *proxy, secureAndUpgrade);
                else
                    secureAndUpgrade({});
            });
    }

    void asyncRead(boost::beast::flat_buffer& buffer, WebSocketHandler done) override
    {
        // Piece by piece, so that every piece counts as a sign of life, also of a message that
        // takes long to arrive.
        m_ws.async_read_some(
            buffer, 0,
            [this, &buffer, done = std::move(done)](const boost::system::error_code& error, std::size_t) mutable {
                if (error)
                    return done(error);
                noteReceived();
                if (m_ws.is_message_done())
                    return done(error);
                asyncRead(buffer, std::move(done));
            });
    }

    std::chrono::steady_clock::time_point lastReceived() const override { return m_lastReceived; }

    void asyncPing(WebSocketHandler done) override { m_ws.async_ping({}, std::move(done)); }

    bool lastMessageWasText() const override { return m_ws.got_text(); }

    void asyncWriteText(boost::asio::const_buffer text, WebSocketHandler done) override
    {
        m_ws.text(true);
        m_ws.async_write(text, [done](const boost::system::error_code& error, std::size_t) { done(error); });
    }

    void asyncClose(WebSocketHandler done) override
    {
        m_ws.async_close(boost::beast::websocket::close_code::normal, std::move(done));
    }

    std::string closeFrame() const override
    {
        const boost::beast::websocket::close_reason& reason = m_ws.reason();
        if (reason.code == boost::beast::websocket::close_code::none)
            return {};
        std::string text = std::to_string(static_cast<unsigned>(reason.code));
        if (!reason.reason.empty())
            text += " " + std::string(reason.reason.data(), reason.reason.size());
        return text;
    }

    void abort() override
    {
        boost::system::error_code ignored;
        lowestLayer().close(ignored);
    }

protected:
    // Runs whatever lies between TCP and WebSocket (the TLS handshake).
    virtual void asyncSecure(const WebSocketUrl& url, WebSocketOpenHandler done) = 0;

    boost::beast::websocket::stream<Layer> m_ws;

private:
    void noteReceived() { m_lastReceived = std::chrono::steady_clock::now(); }

    std::chrono::steady_clock::time_point m_lastReceived;

    boost::asio::ip::tcp::socket& lowestLayer() { return boost::beast::get_lowest_layer(m_ws); }

    // Asks the proxy for a byte stream to the server (HTTP CONNECT); TLS, when used, then runs
    // end to end with the server through it.
    void asyncTunnel(const WebSocketUrl& url, const ProxyAddress& proxy, WebSocketOpenHandler done)
    {
        m_tunnelRequest = connectRequest(url, proxy);
        boost::asio::async_write(
            lowestLayer(), boost::asio::buffer(m_tunnelRequest),
            [this, &url, &proxy, done](const boost::system::error_code& error, std::size_t) {
                if (error)
                    return done("cannot send the tunnel request to " + proxy.describe() + ": " + error.message());
                boost::asio::async_read_until(
                    lowestLayer(), boost::asio::dynamic_buffer(m_tunnelReply, kLongestTunnelReply), "\r\n\r\n",
                    [this, &url, &proxy, done](const boost::system::error_code& error, std::size_t headerSize) {
                        if (error == boost::asio::error::not_found)
                            return done(proxy.describe() + " gave an overlong answer to the tunnel request");
                        if (error)
                            return done("no answer from " + proxy.describe() +
                                        " to the tunnel request: " + error.message());
                        done(checkTunnelReply(m_tunnelReply, headerSize, url, proxy));
                    });
            });
    }

    // A proxy's answer to CONNECT is a short header; the reading stops at this size.
    static constexpr std::size_t kLongestTunnelReply = 16384;

    std::string m_tunnelRequest;
    std::string m_tunnelReply;

    void asyncUpgrade(const WebSocketUrl& url, WebSocketOpenHandler done)
    {
        m_ws.async_handshake(
            m_response, url.hostHeader(), url.target, [this, &url, done](const boost::system::error_code& error) {
                if (error == boost::beast::websocket::error::upgrade_declined)
                    return done("WebSocket upgrade refused by " + url.hostAndPort() + " with HTTP status " +
                                std::to_string(m_response.result_int()));
                if (error)
                    return done("WebSocket handshake with " + url.hostAndPort() + " failed: " + error.message());
                done({});
            });
    }

    boost::beast::websocket::response_type m_response;
};
