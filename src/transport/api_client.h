// SPDX-License-Identifier: Apache-2.0
// The one connection to the server's web API: JSON over HTTP(S) through libcurl, and the
// server's WebSocket streams through Beast.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "transport/web_api.h"

// Connection figures of the last request (for the benchmarks and the transport tests).
struct ConnectionStats
{
    long newConnections = 0;
    long localPort = 0;
};

class ApiClient : public WebApi
{
public:
    ApiClient(const std::string& server, bool verifyCertificate);
    ~ApiClient() override;
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    const std::string& baseUrl() const override { return m_baseUrl; }
    bool verifiesCertificate() const { return m_verifyCertificate; }
    // The time-out of requests and stream set-ups that give none of their own.
    std::chrono::milliseconds requestTimeout() const { return m_requestTimeout; }
    void setRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }

    ConnectionStats lastConnectionStats() const;

protected:
    ApiReply exchange(const char* method, const std::string& path, RequestBody* body, ReplyForm form,
                      const RequestOptions& options) override;
    std::unique_ptr<MessageStream> connectStream(const std::string& path, const RequestOptions& options,
                                                 std::string* error) override;

private:
    class Transfer;

    // The proxy the server is reached through, for a trace line (never its credentials).
    std::string describeProxyForTrace() const;

    std::chrono::milliseconds timeoutOf(const RequestOptions& options) const
    {
        return options.timeout.count() > 0 ? options.timeout : m_requestTimeout;
    }

    std::unique_ptr<Transfer> m_transfer;
    std::string m_baseUrl;
    std::chrono::milliseconds m_requestTimeout = kDefaultRequestTimeout;
    bool m_verifyCertificate = true;
};

// Added to the message of a time-out of the client's own limit.
inline constexpr const char* kRaiseRequestLimit = "; raise the limit with --timeout or ORVANE_TIMEOUT";

// The base URL for a server address: "https://" unless it starts with "http://" or "https://"
// (in any case, written in lower case), never ending in "/".
std::string makeBaseUrl(const std::string& server);

// Whether an absolute URL has the base URL's scheme, host and port: the only place a request
// may be redirected to, since it carries the credentials or the token.
bool isSameOrigin(const std::string& url, const std::string& baseUrl);
