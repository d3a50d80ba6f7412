// SPDX-License-Identifier: Apache-2.0
// The proxy chosen from the environment for a WebSocket target, and proxy URLs.
#include "transport/proxy_choice.h"

#include <map>

#include <gtest/gtest.h>

namespace {

struct ChoiceCase
{
    const char* name;
    std::map<std::string, std::string> environment;
    bool secure;
    const char* host;
    const char* url; // expected proxy URL, "" for a direct connection
    const char* variable;
};

class ProxyChoiceFromEnvironment : public testing::TestWithParam<ChoiceCase>
{
};

TEST_P(ProxyChoiceFromEnvironment, FollowsLibcurl)
{
    const ChoiceCase& c = GetParam();
    auto lookUp = [&c](const char* name) {
        auto found = c.environment.find(name);
        return found == c.environment.end() ? std::string() : found->second;
    };
    ProxyChoice choice = chooseProxy(lookUp, c.secure, c.host);
    EXPECT_EQ(choice.url, c.url);
    EXPECT_EQ(choice.variable, c.variable);
}

const std::string kP = "http://p:3128";

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyChoiceFromEnvironment,
    testing::Values(
        ChoiceCase{"nothing", {}, true, "srv", "", ""},
        ChoiceCase{"https", {{"https_proxy", kP}}, true, "srv", "http://p:3128", "https_proxy"},
        ChoiceCase{"upper https", {{"HTTPS_PROXY", kP}}, true, "srv", "http://p:3128", "HTTPS_PROXY"},
        ChoiceCase{"lower wins",
                   {{"https_proxy", "http://a"}, {"HTTPS_PROXY", "http://b"}},
                   true,
                   "srv",
                   "http://a",
                   "https_proxy"},
        ChoiceCase{"empty is unset",
                   {{"https_proxy", ""}, {"HTTPS_PROXY", "http://b"}},
                   true,
                   "srv",
                   "http://b",
                   "HTTPS_PROXY"},
        ChoiceCase{"https var not for ws", {{"https_proxy", kP}}, false, "srv", "", ""},
        ChoiceCase{"http var not for wss", {{"http_proxy", kP}}, true, "srv", "", ""},
        ChoiceCase{"plain", {{"http_proxy", kP}}, false, "srv", "http://p:3128", "http_proxy"},
        ChoiceCase{"no upper HTTP_PROXY", {{"HTTP_PROXY", kP}}, false, "srv", "", ""},
        ChoiceCase{"all for ws", {{"HTTP_PROXY", "x"}, {"ALL_PROXY", kP}}, false, "srv", "http://p:3128", "ALL_PROXY"},
        ChoiceCase{"all after https",
                   {{"all_proxy", "http://a"}, {"https_proxy", kP}},
                   true,
                   "srv",
                   "http://p:3128",
                   "https_proxy"},
        ChoiceCase{
            "all lower first", {{"all_proxy", "http://a"}, {"ALL_PROXY", kP}}, true, "srv", "http://a", "all_proxy"},
        ChoiceCase{"star", {{"https_proxy", kP}, {"no_proxy", "*"}}, true, "srv", "", ""},
        ChoiceCase{"star in a list is a name",
                   {{"https_proxy", kP}, {"no_proxy", "a,*"}},
                   true,
                   "srv",
                   "http://p:3128",
                   "https_proxy"},
        ChoiceCase{"exact", {{"https_proxy", kP}, {"no_proxy", "other, SRV"}}, true, "srv", "", ""},
        ChoiceCase{"suffix", {{"https_proxy", kP}, {"no_proxy", "example.com"}}, true, "mon.Example.com", "", ""},
        ChoiceCase{"dot suffix", {{"https_proxy", kP}, {"no_proxy", ".example.com"}}, true, "a.b.example.com", "", ""},
        ChoiceCase{
            "dot matches itself", {{"https_proxy", kP}, {"no_proxy", ".example.com"}}, true, "example.com", "", ""},
        ChoiceCase{"not a label",
                   {{"https_proxy", kP}, {"no_proxy", "example.com"}},
                   true,
                   "notexample.com",
                   "http://p:3128",
                   "https_proxy"},
        ChoiceCase{
            "trailing dots", {{"https_proxy", kP}, {"no_proxy", "example.com."}}, true, "www.example.com.", "", ""},
        ChoiceCase{"longer pattern",
                   {{"https_proxy", kP}, {"no_proxy", "a.srv"}},
                   true,
                   "srv",
                   "http://p:3128",
                   "https_proxy"},
        ChoiceCase{"blank separated", {{"https_proxy", kP}, {"NO_PROXY", "a  b\tsrv"}}, true, "srv", "", ""},
        ChoiceCase{"lower no_proxy wins",
                   {{"https_proxy", kP}, {"no_proxy", "a"}, {"NO_PROXY", "srv"}},
                   true,
                   "srv",
                   "http://p:3128",
                   "https_proxy"},
        ChoiceCase{"ip exact", {{"http_proxy", kP}, {"no_proxy", "127.0.0.1"}}, false, "127.0.0.1", "", ""},
        ChoiceCase{"ip is not a suffix",
                   {{"http_proxy", kP}, {"no_proxy", "0.0.1"}},
                   false,
                   "127.0.0.1",
                   "http://p:3128",
                   "http_proxy"},
        ChoiceCase{"ip prefix", {{"http_proxy", kP}, {"no_proxy", "10.1.0.0/15"}}, false, "10.0.9.9", "", ""},
        ChoiceCase{"ip outside prefix",
                   {{"http_proxy", kP}, {"no_proxy", "10.1.0.0/16"}},
                   false,
                   "10.0.9.9",
                   "http://p:3128",
                   "http_proxy"},
        ChoiceCase{"name pattern never matches ip",
                   {{"http_proxy", kP}, {"no_proxy", "localhost"}},
                   false,
                   "127.0.0.1",
                   "http://p:3128",
                   "http_proxy"}),
    [](const testing::TestParamInfo<ChoiceCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// no_proxy read as libcurl 7.88 reads it (lib/noproxy.c): the web API requests and the
// WebSocket connections both follow this.
struct NoProxyCase
{
    const char* noProxy;
    const char* host;
    bool bypassed;
};

class NoProxyAsLibcurl : public testing::TestWithParam<NoProxyCase>
{
};

TEST_P(NoProxyAsLibcurl, Matches)
{
    EXPECT_EQ(hostBypassesProxy(GetParam().noProxy, GetParam().host), GetParam().bypassed)
        << "no_proxy=" << GetParam().noProxy << " host=" << GetParam().host;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoProxyAsLibcurl,
    testing::Values(
        // "*" only as the whole value.
        NoProxyCase{"*", "srv", true}, NoProxyCase{" *", "srv", false}, NoProxyCase{"a,*", "srv", false},
        NoProxyCase{"*.example.com", "a.example.com", false},
        // Separators: commas and blanks, in any number.
        NoProxyCase{"a , ,\tsrv", "srv", true}, NoProxyCase{",,srv,,", "srv", true},
        // Names: exact or below, any case; one leading and one trailing dot ignored.
        NoProxyCase{"Example.COM", "www.example.com", true}, NoProxyCase{".example.com", "example.com", true},
        NoProxyCase{"..example.com", "www.example.com", false}, NoProxyCase{"example.com.", "example.com.", true},
        NoProxyCase{"example.com", "notexample.com", false}, NoProxyCase{"www.example.com", "example.com", false},
        // Brackets and ports are not understood.
        NoProxyCase{"[127.0.0.1]", "127.0.0.1", false}, NoProxyCase{"127.0.0.1:8080", "127.0.0.1", false},
        NoProxyCase{"srv:8443", "srv", false}, NoProxyCase{"[::1]", "::1", false},
        // IPv4 addresses and prefixes; "/0", a prefix that is no number, means the whole address.
        NoProxyCase{"127.0.0.1", "127.0.0.1", true}, NoProxyCase{"0.0.1", "127.0.0.1", false},
        NoProxyCase{"10.1.0.0/15", "10.0.9.9", true}, NoProxyCase{"10.1.0.0/16", "10.0.9.9", false},
        NoProxyCase{"10.0.0.0/0", "10.0.0.1", false}, NoProxyCase{"10.0.0.0/0", "10.0.0.0", true},
        NoProxyCase{"10.0.0.1/", "10.0.0.1", true}, NoProxyCase{"10.0.0.0/8x", "10.9.9.9", true},
        NoProxyCase{"10.0.0.1/33", "10.0.0.1", false}, NoProxyCase{"10.0.0.1/-1", "10.0.0.1", false},
        NoProxyCase{"10.0.0.1/32", "10.0.0.1", true}, NoProxyCase{"localhost", "127.0.0.1", false},
        // IPv6 literals are names to libcurl 7.88, in their shortest form: no prefixes.
        NoProxyCase{"::1", "::1", true}, NoProxyCase{"::1", "0:0::1", true}, NoProxyCase{"::A", "::a", true},
        NoProxyCase{"2001:db8::/32", "2001:db8:5::1", false}, NoProxyCase{"::1/128", "::1", false}));

struct UrlCase
{
    const char* url;
    bool valid;
    const char* hostAndPort;
    const char* credentials;
};

class ProxyUrlParsing : public testing::TestWithParam<UrlCase>
{
};

TEST_P(ProxyUrlParsing, SplitsOrRejectsWithoutShowingThePassword)
{
    const UrlCase& c = GetParam();
    ProxyAddress proxy;
    std::string error;
    ASSERT_EQ(parseProxyUrl(c.url, "https_proxy", &proxy, &error), c.valid) << c.url;
    if (!c.valid)
    {
        EXPECT_NE(error.find("https_proxy"), std::string::npos) << error;
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
        return;
    }
    EXPECT_EQ(error, "");
    EXPECT_EQ(proxy.where.hostAndPort(), c.hostAndPort);
    EXPECT_EQ(proxy.credentials, c.credentials);
    EXPECT_EQ(proxy.describe(), std::string("proxy ") + c.hostAndPort);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, ProxyUrlParsing,
    testing::Values(
        UrlCase{"http://proxy.corp:3128", true, "proxy.corp:3128", ""},
        UrlCase{"HTTP://proxy.corp:3128/", true, "proxy.corp:3128", ""},
        UrlCase{"proxy.corp", true, "proxy.corp:1080", ""}, UrlCase{"proxy.corp:", true, "proxy.corp:1080", ""},
        UrlCase{"http://[::1]", true, "[::1]:1080", ""}, UrlCase{"http://[::1]:8080", true, "[::1]:8080", ""},
        UrlCase{"http://bob:secret@10.0.0.1:8080", true, "10.0.0.1:8080", "bob:secret"},
        UrlCase{"http://bob@p:1", true, "p:1", "bob:"},
        UrlCase{"http://me%40corp:p%3As%40ss@p:1", true, "p:1", "me@corp:p:s@ss"},
        UrlCase{"http://bob:se@cret@p:1", true, "p:1", "bob:se@cret"}, UrlCase{"https://bob:secret@p:1", false, "", ""},
        UrlCase{"socks5://bob:secret@p:1", false, "", ""}, UrlCase{"http://bob:secret%zz@p:1", false, "", ""},
        UrlCase{"http://bob:secret@p:99999", false, "", ""}, UrlCase{"http://bob:secret@", false, "", ""}));

} // namespace
