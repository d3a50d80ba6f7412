// Base URL forms and error texts from failed replies.
#include "transport/api_client.h"

#include <gtest/gtest.h>

namespace {

struct BaseUrlCase
{
    std::string server;
    std::string expected;
};

class BaseUrl : public testing::TestWithParam<BaseUrlCase> {};

TEST_P(BaseUrl, AddsSchemeAndDropsTrailingSlashes)
{
    EXPECT_EQ(makeBaseUrl(GetParam().server), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BaseUrl, testing::Values(
    BaseUrlCase{"host:8443/", "https://host:8443"},
    BaseUrlCase{"http://x//", "http://x"},
    BaseUrlCase{"https://x", "https://x"},
    BaseUrlCase{"HTTPS://x", "https://HTTPS://x"},   // the scheme is compared byte for byte
    BaseUrlCase{"Http://x/", "https://Http://x"},
    BaseUrlCase{"http:/x", "https://http:/x"},
    BaseUrlCase{"srv/api/", "https://srv/api"},      // only the trailing run goes
    BaseUrlCase{"http:///", "http:"},
    BaseUrlCase{"", "https:"}));

struct ErrorCase
{
    const char* parsed;  // JSON text of the parsed body, or null for none
    const char* rawText;
    std::string expected;
};

class ErrorFromResponse : public testing::TestWithParam<ErrorCase> {};

TEST_P(ErrorFromResponse, PicksTheFirstRuleThatApplies)
{
    const ErrorCase& c = GetParam();
    JsonRef parsed(c.parsed ? json_loads(c.parsed, 0, nullptr) : nullptr);
    ASSERT_EQ(c.parsed != nullptr, parsed.get() != nullptr) << c.parsed;
    EXPECT_EQ(errorTextOfReply(parsed.get(), c.rawText, 418), c.expected);
}

const std::string kTwoFactor = "Two-factor authentication is required but not supported by this tool";

INSTANTIATE_TEST_SUITE_P(Cases, ErrorFromResponse, testing::Values(
    ErrorCase{R"({"error":"e","reason":"r","methods":[]})", "", "r"},
    ErrorCase{R"({"reason":7,"error":"denied","methods":[]})", "", "denied"},
    ErrorCase{R"({"reason":7,"methods":["totp"]})", "", kTwoFactor},
    ErrorCase{R"({"error":null,"methods":[]})", "", kTwoFactor},
    ErrorCase{R"({"methods":"totp"})", "", "HTTP error 418"},
    ErrorCase{R"({"reason":""})", "", ""},                     // an empty reason is still a reason
    ErrorCase{R"({"other":1})", R"({"other":1})", "HTTP error 418"},
    ErrorCase{R"(["reason","error"])", "", "HTTP error 418"},
    ErrorCase{nullptr, "Internal failure\n", "Internal failure\n"},
    ErrorCase{nullptr, "", "HTTP error 418"}));

}  // namespace
