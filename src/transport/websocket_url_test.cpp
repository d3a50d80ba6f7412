// SPDX-License-Identifier: Apache-2.0
// Splitting WebSocket URLs into scheme, host, port and request target.
#include "transport/websocket_url.h"

#include <gtest/gtest.h>

namespace {

// Runs one parameterised test over a table of URLs, each with the parts expected from
// parseWebSocketUrl. An accepted URL is compared part by part, and its Host header is checked as
// well. For a rejected one only the result and the error text count.
struct UrlCase
{
    const char* url;
    bool valid;
    bool secure;
    const char* host;
    uint16_t port;
    const char* target;
    bool hostIsAddress;
    const char* hostHeader;
};

// The expected parts are fillers here, since the test returns before comparing them.
UrlCase rejected(const char* url)
{
    return UrlCase{url, false, false, "", 0, "", false, ""};
}

class WebSocketUrlParsing : public testing::TestWithParam<UrlCase>
{
};

TEST_P(WebSocketUrlParsing, SplitsOrRejects)
{
    const UrlCase& c = GetParam();
    WebSocketUrl parsed;
    std::string error;
    // An assertion that ends the test on a mismatch, so the parts of a URL that was wrongly
    // refused are not compared.
    ASSERT_EQ(parseWebSocketUrl(c.url, &parsed, &error), c.valid) << c.url;
    if (!c.valid)
    {
        // The message quotes the URL unchanged, control characters included.
        EXPECT_EQ(error, std::string("invalid WebSocket URL \"") + c.url + "\"");
        return;
    }
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(parsed.secure, c.secure) << c.url;
    EXPECT_EQ(parsed.host, c.host) << c.url;
    EXPECT_EQ(parsed.port, c.port) << c.url;
    EXPECT_EQ(parsed.target, c.target) << c.url;
    EXPECT_EQ(parsed.hostIsAddress, c.hostIsAddress) << c.url;
    EXPECT_EQ(parsed.hostHeader(), c.hostHeader) << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Urls, WebSocketUrlParsing,
    testing::Values(UrlCase{"http://server/v1/ws/42", true, false, "server", 80, "/v1/ws/42", false, "server"},
                    UrlCase{"https://server/v1/ws?id=7&x=1", true, true, "server", 443, "/v1/ws?id=7&x=1", false,
                            "server"},
                    UrlCase{"HTTPS://server:8443/s", true, true, "server", 8443, "/s", false, "server:8443"},
                    UrlCase{"ws://10.0.0.1:80", true, false, "10.0.0.1", 80, "/", true, "10.0.0.1"},
                    UrlCase{"wss://host:443?q", true, true, "host", 443, "/?q", false, "host"},
                    UrlCase{"http://[::1]:9000/p#frag", true, false, "::1", 9000, "/p", true, "[::1]:9000"},
                    UrlCase{"https://[2001:db8::5]/p", true, true, "2001:db8::5", 443, "/p", true, "[2001:db8::5]"},
                    UrlCase{"http://host:/p", true, false, "host", 80, "/p", false, "host"}, rejected("ftp://host/p"),
                    rejected("host/p"), rejected("http:///p"), rejected("http://host:0/p"),
                    rejected("http://host:65536/p"), rejected("http://host:80x/p"), rejected("http://user@host/p"),
                    rejected("http://[::1/p"), rejected("http://[not-v6]/p"), rejected("http://[::1]x/p"),
                    rejected("http://host/p q"), rejected("http://host/p\r\nX-Injected: 1"),
                    rejected("http://host/p\n"), rejected("http://host/p?\t"), rejected("http://host/p\x01"),
                    rejected("http://host/p\x7f")));

} // namespace
