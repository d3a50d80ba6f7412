// SPDX-License-Identifier: Apache-2.0
// The CONNECT request and the reading of the proxy's answer.
#include "transport/proxy_tunnel.h"

#include <gtest/gtest.h>

namespace {

ProxyAddress proxyAt(const std::string& url)
{
    ProxyAddress proxy;
    std::string error;
    EXPECT_TRUE(parseProxyUrl(url, "https_proxy", &proxy, &error)) << error;
    return proxy;
}

WebSocketUrl server()
{
    WebSocketUrl url;
    std::string error;
    EXPECT_TRUE(parseWebSocketUrl("https://[2001:db8::1]:8443/v1/ws", &url, &error));
    return url;
}

TEST(ConnectRequest, NamesTheServerAndSendsCredentialsOnlyWhenGiven)
{
    std::string plain = connectRequest(server(), proxyAt("http://p:3128"));
    EXPECT_TRUE(plain.starts_with("CONNECT [2001:db8::1]:8443 HTTP/1.1\r\nHost: [2001:db8::1]:8443\r\nUser-Agent: "))
        << plain;
    EXPECT_EQ(plain.find("Proxy-Authorization"), std::string::npos);
    std::string withUser = connectRequest(server(), proxyAt("http://Aladdin:open%20sesame@p:3128"));
    EXPECT_NE(withUser.find("\r\nProxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n"), std::string::npos);
    EXPECT_TRUE(withUser.ends_with("\r\n\r\n"));
}

struct ReplyCase
{
    const char* proxyUrl;
    std::string reply;
    size_t extra; // bytes after the header
    std::string expected;
};

class TunnelReply : public testing::TestWithParam<ReplyCase>
{
};

TEST_P(TunnelReply, OpensOrSaysWhy)
{
    const ReplyCase& c = GetParam();
    std::string failure = checkTunnelReply(c.reply, c.reply.size() - c.extra, server(), proxyAt(c.proxyUrl));
    EXPECT_EQ(failure, c.expected);
    EXPECT_EQ(failure.find("secret"), std::string::npos);
}

const std::string kRefused = "proxy 10.0.0.9:3128 refused the connection to [2001:db8::1]:8443: HTTP ";

INSTANTIATE_TEST_SUITE_P(
    Replies, TunnelReply,
    testing::Values(
        ReplyCase{"http://10.0.0.9:3128", "HTTP/1.1 200 Connection established\r\n\r\n", 0, ""},
        ReplyCase{"http://10.0.0.9:3128", "HTTP/1.0 200\r\nProxy-agent: x\r\n\r\n", 0, ""},
        ReplyCase{"http://10.0.0.9:3128", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", 0,
                  kRefused + "407 Proxy Authentication Required (no user name and password in the proxy URL)"},
        ReplyCase{"http://u:secret@10.0.0.9:3128", "HTTP/1.1 407 Nope\r\n\r\n", 0,
                  kRefused + "407 Nope (user name or password not accepted)"},
        ReplyCase{"http://u:secret@10.0.0.9:3128", "HTTP/1.0 401 Unauthorized\r\n\r\n", 0,
                  kRefused + "401 Unauthorized (user name or password not accepted)"},
        ReplyCase{"http://10.0.0.9:3128", "HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\nno!", 3,
                  kRefused + "403 Forbidden"},
        ReplyCase{"http://10.0.0.9:3128", "HTTP/1.1 502\r\n\r\n", 0, kRefused + "502"},
        ReplyCase{"http://10.0.0.9:3128", "HTTP/1.1 502 Bad\x1b]0;x\x07\r\n\r\n", 0, kRefused + "502 Bad?]0;x?"},
        ReplyCase{"http://10.0.0.9:3128", "SSH-2.0-OpenSSH\r\n\r\n", 0,
                  "proxy 10.0.0.9:3128 gave no HTTP answer to the tunnel request"},
        ReplyCase{"http://10.0.0.9:3128", "HTTP/1.1 2000 OK\r\n\r\n", 0,
                  "proxy 10.0.0.9:3128 gave no HTTP answer to the tunnel request"},
        ReplyCase{"http://10.0.0.9:3128", "HTTP/1.1 200 OK\r\n\r\nHTTP/1.1 101", 12,
                  "proxy 10.0.0.9:3128 sent data before the tunnel to [2001:db8::1]:8443 was used"}));

} // namespace
