// SPDX-License-Identifier: Apache-2.0
// The WebSocket stream over TLS (wss://), with optional verification of the server's certificate.
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "transport/trust_store.h"
#include "transport/websocket_beast.h"

namespace {

namespace ssl = boost::asio::ssl;
using TlsLayer = boost::beast::ssl_stream<boost::asio::ip::tcp::socket>;

// The context must be ready before the stream exists: each stream copies its settings.
class TlsSettings
{
protected:
    explicit TlsSettings(bool verifyCertificate) : m_verify(verifyCertificate)
    {
        // Failures here surface as a failed handshake, which says why.
        boost::system::error_code ignored;
        m_context.set_verify_mode(m_verify ? ssl::verify_peer : ssl::verify_none, ignored);
        // The system's trust store (SSL_CERT_DIR can point elsewhere), then the extra CA
        // bundles: SSL_CERT_FILE adds to the system's bundle here as it does for HTTP,
        // instead of replacing it.
        if (m_verify)
        {
            m_context.set_default_verify_paths(ignored);
            SSL_CTX_load_verify_locations(m_context.native_handle(), X509_get_default_cert_file(), nullptr);
            addPlatformRootCertificates(m_context.native_handle());
            addExtraCaBundles(m_context.native_handle());
        }
    }

    ssl::context m_context{ssl::context::tls_client};
    bool m_verify;
};

class TlsWebSocketTransport final : private TlsSettings, public BeastWebSocketTransport<TlsLayer>
{
public:
    TlsWebSocketTransport(boost::asio::io_context& io, bool verifyCertificate)
        : TlsSettings(verifyCertificate),
          BeastWebSocketTransport(io, m_context)
    {
    }

private:
    void asyncSecure(const WebSocketUrl& url, WebSocketOpenHandler done) override
    {
        SSL* session = m_ws.next_layer().native_handle();
        // Servers with several names choose the certificate by SNI, which carries names only.
        if (!url.hostIsAddress && SSL_set_tlsext_host_name(session, url.host.c_str()) != 1)
            return done("cannot set the TLS server name " + url.host);
        if (m_verify && !expectPeer(session, url))
            return done("cannot check the certificate against " + url.host);
        m_ws.next_layer().async_handshake(ssl::stream_base::client,
                                          [this, session, &url, done](const boost::system::error_code& error) {
                                              done(error ? describeFailure(session, url, error) : std::string());
                                          });
    }

    // The certificate must name the host we asked for, or the address for an IP literal.
    static bool expectPeer(SSL* session, const WebSocketUrl& url)
    {
        if (url.hostIsAddress)
            return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), url.host.c_str()) == 1;
        return SSL_set1_host(session, url.host.c_str()) == 1;
    }

    std::string describeFailure(SSL* session, const WebSocketUrl& url, const boost::system::error_code& error) const
    {
        long verifyResult = SSL_get_verify_result(session);
        if (m_verify && verifyResult != X509_V_OK)
            return "certificate of " + url.hostAndPort() +
                   " not accepted: " + X509_verify_cert_error_string(verifyResult);
        return "TLS handshake with " + url.hostAndPort() + " failed: " + error.message();
    }
};

} // namespace

std::unique_ptr<WebSocketTransport> makeTlsWebSocketTransport(boost::asio::io_context& io, bool verifyCertificate)
{
    return std::make_unique<TlsWebSocketTransport>(io, verifyCertificate);
}
