// SPDX-License-Identifier: Apache-2.0
// Base URL forms, error texts from failed replies, and a request that Ctrl+C cancels.
#include "transport/api_client.h"
#include "transport/scripted_web_api.h"

#include <chrono>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "terminal/interrupt.h"
#include "terminal/interrupt_test_support.h"
#include "transport/http_library.h"

namespace {

struct BaseUrlCase
{
    std::string server;
    std::string expected;
};

class BaseUrl : public testing::TestWithParam<BaseUrlCase>
{
};

TEST_P(BaseUrl, AddsSchemeAndDropsTrailingSlashes)
{
    EXPECT_EQ(makeBaseUrl(GetParam().server), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BaseUrl,
    testing::Values(BaseUrlCase{"host:8443/", "https://host:8443"}, BaseUrlCase{"http://x//", "http://x"},
                    BaseUrlCase{"https://x", "https://x"},
                    // The scheme in any case is the scheme, written in lower case; the rest stays as given.
                    BaseUrlCase{"HTTPS://x", "https://x"}, BaseUrlCase{"Http://Host:80//", "http://Host:80"},
                    BaseUrlCase{"ftp://x", "https://ftp://x"}, BaseUrlCase{"http:/x", "https://http:/x"},
                    BaseUrlCase{"srv/api/", "https://srv/api"}, // only the trailing run goes
                    BaseUrlCase{"http:///", "http:"}, BaseUrlCase{"", "https:"}));

struct ErrorCase
{
    const char* parsed; // JSON text of the parsed body, or null for none
    const char* rawText;
    std::string expected;
};

class ErrorFromResponse : public testing::TestWithParam<ErrorCase>
{
};

TEST_P(ErrorFromResponse, PicksTheFirstRuleThatApplies)
{
    const ErrorCase& c = GetParam();
    JsonRef parsed(c.parsed ? json_loads(c.parsed, 0, nullptr) : nullptr);
    ASSERT_EQ(c.parsed != nullptr, parsed.get() != nullptr) << c.parsed;
    EXPECT_EQ(errorTextOfReply(parsed.get(), c.rawText, 418), c.expected);
}

const std::string kTwoFactor = "Two-factor authentication is required but not supported by this tool";

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorFromResponse,
    testing::Values(ErrorCase{R"({"error":"e","reason":"r","methods":[]})", "", "r"},
                    ErrorCase{R"({"reason":7,"error":"denied","methods":[]})", "", "denied"},
                    ErrorCase{R"({"reason":7,"methods":["totp"]})", "", kTwoFactor},
                    ErrorCase{R"({"error":null,"methods":[]})", "", kTwoFactor},
                    ErrorCase{R"({"methods":"totp"})", "", "HTTP error 418"},
                    ErrorCase{R"({"reason":""})", "", ""},                       // an empty reason is still a reason
                    ErrorCase{R"({"error":"a\nError: b"})", "", "a\\nError: b"}, // no line of the server's own
                    ErrorCase{R"({"other":1})", R"({"other":1})", "HTTP error 418"},
                    ErrorCase{R"(["reason","error"])", "", "HTTP error 418"},
                    ErrorCase{nullptr, "Internal failure\n", "Internal failure"},
                    ErrorCase{nullptr, "<html><head><title>404 Not Found</title></head><body>x</body></html>",
                              "404 Not Found"},
                    ErrorCase{nullptr, "", "HTTP error 418"}));

struct SummaryCase
{
    std::string body;
    std::string expected;
};

class ErrorBodySummary : public testing::TestWithParam<SummaryCase>
{
};

TEST_P(ErrorBodySummary, ShowsTitleOrFirstLineCut)
{
    EXPECT_EQ(summarizeErrorBody(GetParam().body), GetParam().expected) << GetParam().body;
}

const std::string kTwoByteText = "\xc3\xa9"; // one character, two bytes

std::string repeated(const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorBodySummary,
    testing::Values(SummaryCase{"one line", "one line"}, SummaryCase{"one line\r\n", "one line"},
                    SummaryCase{"  keeps\tits  blanks ", "  keeps\tits  blanks "},
                    SummaryCase{"\n\n  first   line \nsecond\n", "first line"},
                    SummaryCase{"<!doctype HTML>\n<HTML><HEAD><TITLE>\n 503  Service\n</TITLE>", "503 Service"},
                    SummaryCase{"<html><head><title> </title></head>\n<body>\n<h1>Gone</h1>\n<p>moved</p>", "Gone"},
                    SummaryCase{"<html><title>unterminated", "unterminated"},
                    // Not a page: markup-like text without an html element is text.
                    SummaryCase{"<b>bold</b>\nmore", "<b>bold</b>"},
                    SummaryCase{std::string(300, 'x'), std::string(200, 'x') + "..."},
                    // Never cut inside a character: "x" and 150 two-byte characters lose the half at byte 200.
                    SummaryCase{"x" + repeated(kTwoByteText, 150), "x" + repeated(kTwoByteText, 99) + "..."},
                    SummaryCase{"", ""}));

struct OriginCase
{
    std::string url;
    bool same;
};

class SameOrigin : public testing::TestWithParam<OriginCase>
{
};

TEST_P(SameOrigin, ComparesSchemeHostAndPort)
{
    EXPECT_EQ(isSameOrigin(GetParam().url, "https://Monitor.example:8443/api"), GetParam().same) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SameOrigin,
    testing::Values(OriginCase{"https://monitor.example:8443/v1/other?x=1", true},
                    OriginCase{"HTTPS://MONITOR.EXAMPLE:8443/", true}, // case does not make another server
                    OriginCase{"http://monitor.example:8443/v1/login", false},
                    OriginCase{"https://monitor.example/v1/login", false}, // 443 is another port
                    OriginCase{"https://monitor.example:8444/v1/login", false},
                    OriginCase{"https://other.example:8443/v1/login", false},
                    OriginCase{"https://monitor.example.evil:8443/", false},
                    OriginCase{"https://monitor.example:8443@evil/", false}, // user information, then the real host
                    OriginCase{"not a url", false}));

struct TokenCase
{
    std::string token;
    bool valid;
};

class BearerTokenSyntax : public testing::TestWithParam<TokenCase>
{
};

TEST_P(BearerTokenSyntax, AcceptsOnlyTokenCharactersThenPadding)
{
    EXPECT_EQ(isBearerTokenSyntax(GetParam().token), GetParam().valid) << GetParam().token;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BearerTokenSyntax,
    testing::Values(TokenCase{"aZ09-._~+/", true}, TokenCase{"eyJhbGciOi.x_y-z~1+2/3==", true}, TokenCase{"t", true},
                    TokenCase{"t=", true}, TokenCase{"", false}, TokenCase{"=", false}, TokenCase{"==t", false},
                    TokenCase{"a=b", false}, // padding only at the end
                    TokenCase{"a\r\nContent-Length: 0\r\n\r\nGET /v1/smuggled HTTP/1.1\r\nX-Y: z", false},
                    TokenCase{"a\nb", false}, TokenCase{"a b", false}, TokenCase{"a\tb", false},
                    TokenCase{std::string("a\0b", 3), false}, TokenCase{"a,b", false}, TokenCase{"a;b", false},
                    TokenCase{"a:b", false}, TokenCase{"\"a\"", false}, TokenCase{"a%2Fb", false},
                    TokenCase{"\xc3\xa9", false}, TokenCase{"a\x7f", false}));

TEST(SameOrigin, DefaultPortCountsAsGiven)
{
    EXPECT_TRUE(isSameOrigin("https://host:443/x", "https://host"));
    EXPECT_TRUE(isSameOrigin("http://host/x", "http://host:80"));
    EXPECT_FALSE(isSameOrigin("http://host:443/x", "https://host"));
}

struct RedactCase
{
    const char* url;
    const char* shown;
};

void PrintTo(const RedactCase& c, std::ostream* out)
{
    *out << '"' << c.url << '"';
}

class RedactUrl : public testing::TestWithParam<RedactCase>
{
};

TEST_P(RedactUrl, HidesCredentialsOnly)
{
    EXPECT_EQ(redactUrl(GetParam().url), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, RedactUrl,
    testing::Values(RedactCase{"https://host:8443/v1/objects?parent=5", "https://host:8443/v1/objects?parent=5"},
                    RedactCase{"http://bob:s3cret@proxy:3128", "http://bob:***@proxy:3128"},
                    RedactCase{"http://bob@proxy:3128/", "http://bob@proxy:3128/"},
                    RedactCase{"/v1/stream?id=4&token=abc.def&Access_Token=x&apikey=k&n=1",
                               "/v1/stream?id=4&token=***&Access_Token=***&apikey=***&n=1"},
                    RedactCase{"/v1/x?password=p#frag", "/v1/x?password=***#***"},
                    // An "@" after the host is part of the path, not user information.
                    RedactCase{"https://host/a@b:c", "https://host/a@b:c"}, RedactCase{"/v1/x?token", "/v1/x?token"}));

// A reply that says no more than its status names the request; the server's words stay as
// they are.
TEST(RefusedRequest, BareStatusNamesTheRequest)
{
    struct Case
    {
        int32_t status;
        const char* reply;
        const char* error;
    };
    for (const Case& c : {Case{404, "", "HTTP error 404 (GET /v1/objects/99?token=***)"},
                          Case{500, R"({"other":1})", "HTTP error 500 (GET /v1/objects/99?token=***)"},
                          Case{404, R"({"reason":"Invalid object identifier"})", "Invalid object identifier"},
                          Case{502, "HTTP error 502 from the gateway", "HTTP error 502 from the gateway"}})
    {
        ScriptedWebApi api;
        api.on("GET", "/v1/objects/99?token=t", c.status, c.reply);
        const ApiReply reply = api.request("GET", "/v1/objects/99?token=t");
        EXPECT_EQ(reply.failure, FailureKind::Refused);
        EXPECT_EQ(reply.error, c.error) << c.reply;
    }
}

// The server takes the connection (the system does, for the listening socket) and never answers.
// The Ctrl+C comes on another thread, as from the console on Windows or as a signal that the
// system hands to another of the program's threads: no signal ends the request's wait, yet it
// ends at once, not at libcurl's next look at its sockets a second later.
TEST(CancelledRequest, CtrlCOnAnotherThreadEndsTheWaitAtOnce)
{
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    HttpLibrary library;
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor silent(io,
                                          boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    ApiClient client("http://127.0.0.1:" + std::to_string(silent.local_endpoint().port()), true);
    client.setRequestTimeout(milliseconds(20000));
    installInterruptHandler();
    resetInterrupts();
    Clock::time_point pressed;
    std::thread presser([&pressed] {
        std::this_thread::sleep_for(milliseconds(300));
        pressed = Clock::now();
        pressCtrlC();
    });
    const ApiReply reply = client.request("GET", "/v1/objects");
    const auto ended = Clock::now();
    presser.join();
    resetInterrupts();
    EXPECT_EQ(reply.failure, FailureKind::Cancelled);
    EXPECT_EQ(reply.error, "Request cancelled");
    EXPECT_LT(ended - pressed, milliseconds(400));
}

} // namespace
