// SPDX-License-Identifier: Apache-2.0
// WebSocket client (ws:// and wss://) with message reads that can time out without losing data.
#include "transport/websocket_client.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include "transport/proxy_choice.h"
#include "transport/websocket_resolver.h"
#include "transport/websocket_transport.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A server that does not answer our close frame must not hold up the caller for long.
constexpr milliseconds kCloseTime{1500};
// A peer that stops reading must not block a send forever.
constexpr milliseconds kSendTime{30000};
// What aborted operations may take to report back once the socket is closed.
constexpr milliseconds kDrainTime{1000};
// A buffer grown by one huge message is given back rather than kept for the whole stream.
constexpr size_t kKeptBufferBytes = size_t{1} << 20;

std::string describeReadFailure(const boost::system::error_code& error)
{
    if (error == boost::beast::websocket::error::closed)
        return "connection closed by the server";
    if (error == boost::beast::websocket::error::message_too_big)
        return "message too large";
    return "connection lost: " + error.message();
}

// One connection with an I/O context of its own, so that nothing left over from an earlier
// connection can ever run again. All operations run on the caller's thread.
class WebSocketConnection
{
public:
    WebSocketConnection(WebSocketUrl url, std::optional<ProxyAddress> proxy, bool verifyCertificate,
                        milliseconds pingAfter)
        : m_url(std::move(url)),
          m_proxy(std::move(proxy)),
          m_transport(m_url.secure ? makeTlsWebSocketTransport(m_io, verifyCertificate)
                                   : makePlainWebSocketTransport(m_io)),
          m_pingAfter(pingAfter)
    {
    }

    ~WebSocketConnection() { abortAndDrain(); }

    bool open(const std::vector<boost::asio::ip::tcp::endpoint>& candidates, Clock::time_point deadline,
              std::string* error)
    {
        m_transport->asyncOpen(candidates, m_url, m_proxy ? &*m_proxy : nullptr,
                               [this](const std::string& failure) { m_openOutcome = failure; });
        if (!runUntil(deadline, [this] { return m_openOutcome.has_value(); }))
        {
            *error = "connecting to " + m_url.hostAndPort() + (m_proxy ? " through " + m_proxy->describe() : "") +
                     " timed out";
            return fail();
        }
        if (!m_openOutcome->empty())
        {
            *error = *m_openOutcome;
            return fail();
        }
        return true;
    }

    // The message stays in the connection's buffer until the next read.
    WebSocketRead read(std::string_view* payload, WebSocketMessageType* type, milliseconds timeout, std::string* error)
    {
        // The reason was given when the connection failed.
        if (m_closed)
            return WebSocketRead::Closed;
        releaseDelivered();
        // A read that timed out stays pending, so the message it is receiving is not lost.
        if (m_read == ReadState::Idle)
            startRead();
        const Clock::time_point deadline = Clock::now() + timeout;
        for (;;)
        {
            Clock::time_point wake = deadline;
            if (m_pingAfter.count() > 0)
            {
                // Silence counts from the last bytes received or the start of this read, while
                // the caller waits here or elsewhere: as long as a read is pending.
                const Clock::time_point quietSince = std::max(m_transport->lastReceived(), m_readStarted);
                const Clock::time_point now = Clock::now();
                if (now - quietSince >= 2 * m_pingAfter)
                {
                    *error = describeReadFailure(boost::beast::error::timeout);
                    fail();
                    return WebSocketRead::Closed;
                }
                // A ping still on its way counts as sent: the next sign of life is awaited.
                bool pinged = m_pingedQuietSince == quietSince || m_pingPending;
                if (!pinged && now - quietSince >= m_pingAfter)
                {
                    m_pingedQuietSince = quietSince;
                    m_pingPending = true;
                    pinged = true;
                    m_transport->asyncPing([this](const boost::system::error_code&) { m_pingPending = false; });
                }
                wake = std::min(deadline, quietSince + (pinged ? 2 : 1) * m_pingAfter);
            }
            if (runUntil(wake, [this] { return m_read == ReadState::Complete; }))
                break;
            if (wake == deadline)
                return WebSocketRead::Timeout;
        }
        m_read = ReadState::Idle;
        if (m_readError)
        {
            *error = describeReadFailure(m_readError);
            m_closeFrame = m_transport->closeFrame();
            fail();
            return WebSocketRead::Closed;
        }
        auto message = m_incoming.cdata();
        *payload = std::string_view(static_cast<const char*>(message.data()), message.size());
        m_delivered = message.size();
        if (type != nullptr)
            *type = m_transport->lastMessageWasText() ? WebSocketMessageType::Text : WebSocketMessageType::Binary;
        return WebSocketRead::Message;
    }

    bool sendText(std::string text, std::string* error)
    {
        if (m_closed)
            return false;
        // One write at a time: a ping on its way goes first.
        if (!runUntil(Clock::now() + kSendTime, [this] { return !m_pingPending; }))
        {
            *error = "sending to " + m_url.hostAndPort() + " timed out";
            return fail();
        }
        m_outgoing = std::move(text);
        m_writeOutcome.reset();
        m_transport->asyncWriteText(boost::asio::buffer(m_outgoing),
                                    [this](const boost::system::error_code& result) { m_writeOutcome = result; });
        if (!runUntil(Clock::now() + kSendTime, [this] { return m_writeOutcome.has_value(); }))
        {
            *error = "sending to " + m_url.hostAndPort() + " timed out";
            return fail();
        }
        if (*m_writeOutcome)
        {
            *error = "sending failed: " + m_writeOutcome->message();
            return fail();
        }
        return true;
    }

    const std::string& closeFrame() const { return m_closeFrame; }

    // Closes the socket at once: the server learns of it from the connection's end.
    void closeNow() { abortAndDrain(); }

    void close()
    {
        if (m_closed)
            return;
        const Clock::time_point deadline = Clock::now() + kCloseTime;
        // One write at a time: a ping on its way goes first.
        if (!runUntil(deadline, [this] { return !m_pingPending; }))
            return abortAndDrain();
        bool closed = false;
        m_transport->asyncClose([&closed](const boost::system::error_code&) { closed = true; });
        runUntil(deadline, [&closed] { return closed; });
        // Whether the close handshake finished or not, the socket goes now.
        abortAndDrain();
    }

private:
    enum class ReadState
    {
        Idle,
        Pending,
        Complete,
    };

    void startRead()
    {
        m_read = ReadState::Pending;
        m_readStarted = Clock::now();
        m_transport->asyncRead(m_incoming, [this](const boost::system::error_code& result) {
            m_readError = result;
            m_read = ReadState::Complete;
        });
    }

    // The message handed out by the last read goes before the next one is read.
    void releaseDelivered()
    {
        if (m_delivered == 0)
            return;
        m_incoming.consume(m_delivered);
        m_delivered = 0;
        if (m_incoming.capacity() > kKeptBufferBytes)
            m_incoming.shrink_to_fit();
    }

    // Runs handlers until `done` holds or the deadline passes; handlers already due at the
    // deadline still run. Waits in the I/O context, never by polling in a loop.
    template <class Condition> bool runUntil(Clock::time_point deadline, Condition done)
    {
        m_io.restart();
        while (!done() && !m_io.stopped())
        {
            if (Clock::now() < deadline)
                m_io.run_one_until(deadline);
            else if (m_io.poll_one() == 0)
                break;
        }
        return done();
    }

    bool fail()
    {
        abortAndDrain();
        return false;
    }

    // Closes the socket and lets every pending operation report back; the I/O context never
    // runs again, so a handler still pending after the drain is destroyed without running.
    void abortAndDrain()
    {
        if (m_closed)
            return;
        m_closed = true;
        m_transport->abort();
        m_io.restart();
        m_io.run_for(kDrainTime);
    }

    WebSocketUrl m_url;
    std::optional<ProxyAddress> m_proxy;
    boost::asio::io_context m_io;
    std::unique_ptr<WebSocketTransport> m_transport;
    milliseconds m_pingAfter;
    boost::beast::flat_buffer m_incoming;
    size_t m_delivered = 0; // bytes at the buffer's start that the caller still views
    Clock::time_point m_readStarted;
    Clock::time_point m_pingedQuietSince; // the silence the last ping was sent for
    bool m_pingPending = false;
    std::string m_outgoing;
    std::optional<std::string> m_openOutcome;
    std::optional<boost::system::error_code> m_writeOutcome;
    ReadState m_read = ReadState::Idle;
    boost::system::error_code m_readError;
    std::string m_closeFrame;
    bool m_closed = false;
};

} // namespace

class WebSocketClient::Impl
{
public:
    std::unique_ptr<WebSocketConnection> connection;
};

WebSocketClient::WebSocketClient() : m_impl(std::make_unique<Impl>()) {}

WebSocketClient::~WebSocketClient()
{
    disconnect();
}

bool WebSocketClient::connect(const std::string& url, milliseconds timeout, bool verifyCertificate, std::string* error)
{
    disconnect();
    Clock::time_point deadline = Clock::now() + timeout;
    WebSocketUrl parsed;
    if (!parseWebSocketUrl(url, &parsed, error))
        return false;
    // The proxy resolves the server's name itself; only its own name is looked up here.
    std::optional<ProxyAddress> proxy;
    ProxyChoice choice = chooseProxy(lookUpEnvironment, parsed.secure, parsed.host);
    if (!choice.url.empty() && !parseProxyUrl(choice.url, choice.variable, &proxy.emplace(), error))
        return false;
    std::vector<boost::asio::ip::tcp::endpoint> candidates;
    if (!resolveWebSocketHost(proxy ? proxy->where : parsed, deadline, &candidates, error))
        return false;
    auto connection =
        std::make_unique<WebSocketConnection>(std::move(parsed), std::move(proxy), verifyCertificate, m_pingAfter);
    if (!connection->open(candidates, deadline, error))
        return false;
    m_impl->connection = std::move(connection);
    return true;
}

WebSocketRead WebSocketClient::readMessage(std::string_view* payload, WebSocketMessageType* type, milliseconds timeout,
                                           std::string* error)
{
    if (!m_impl->connection)
    {
        *error = "not connected";
        return WebSocketRead::Closed;
    }
    return m_impl->connection->read(payload, type, timeout, error);
}

WebSocketRead WebSocketClient::readMessage(ByteStream* stream, WebSocketMessageType* type, milliseconds timeout,
                                           std::string* error)
{
    std::string_view payload;
    const WebSocketRead result = readMessage(&payload, type, timeout, error);
    if (result == WebSocketRead::Message)
        stream->write(payload.data(), payload.size());
    return result;
}

bool WebSocketClient::sendText(std::string_view text, std::string* error)
{
    if (!m_impl->connection)
    {
        *error = "not connected";
        return false;
    }
    return m_impl->connection->sendText(std::string(text), error);
}

std::string WebSocketClient::closeFrame() const
{
    return m_impl->connection ? m_impl->connection->closeFrame() : std::string();
}

void WebSocketClient::disconnect()
{
    if (!m_impl->connection)
        return;
    m_impl->connection->close();
    m_impl->connection.reset();
}

void WebSocketClient::disconnectNow()
{
    if (!m_impl->connection)
        return;
    m_impl->connection->closeNow();
    m_impl->connection.reset();
}
