// SPDX-License-Identifier: Apache-2.0
// JSON string literals for output, and values taken from message text as written.
#include "util/json_text.h"

#include <gtest/gtest.h>

#include "util/json_ref.h"

namespace {

TEST(JsonTextTest, StringLiteralsStayOneHarmlessLine)
{
    struct Case
    {
        std::string text;
        std::string literal;
    };
    const Case cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"a\nb\r\tc", R"("a\nb\r\tc")"},
        {std::string("nul\0esc\x1b del\x7f", 13), R"("nul\u0000esc\u001b del\u007f")"},
        {"Z\xc3\xbcrich \xce\xa9", "\"Z\xc3\xbcrich \xce\xa9\""}, // UTF-8 is kept
        {"c1\xc2\x9b", R"("c1\u009b")"},                          // a C1 control (CSI)
        {"bidi\xe2\x80\xaetxt", R"("bidi\u202etxt")"},            // right-to-left override
        {"bad\xff\xc3", R"("bad\ufffd\ufffd")"},                  // not UTF-8, and cut short
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},              // a surrogate's form
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
    };
    for (const Case& c : cases)
    {
        std::string out;
        appendJsonOutputString(out, c.text);
        EXPECT_EQ(out, c.literal) << c.literal;
        // What other programs read back is the text (invalid bytes aside).
        JsonRef parsed(json_loads(out.c_str(), JSON_DECODE_ANY | JSON_ALLOW_NUL, nullptr));
        ASSERT_TRUE(json_is_string(parsed.get())) << out;
    }
}

TEST(JsonTextTest, MemberTextAsWritten)
{
    struct Case
    {
        std::string object;
        const char* key;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {R"({"type":"result","data":12345678901234567890123})", "data", "12345678901234567890123"},
        {R"({"data" : 0.10 , "type":"result"})", "data", "0.10"},
        {R"({"type":"result","data":{"a":"}],\"{","b":[1, [2]]},"x":1})", "data", R"({"a":"}],\"{","b":[1, [2]]})"},
        {R"({"type":"x","data":"s\"t"})", "data", R"("s\"t")"},
        {R"({"data":1,"data":null})", "data", "null"}, // the last, as the parser keeps it
        {R"({"k":{"data":1}})", "data", std::nullopt}, // only members of the object itself
        {R"({"type":"completed"})", "data", std::nullopt},
        {R"([{"data":1}])", "data", std::nullopt},
        {R"( {} )", "data", std::nullopt},
    };
    for (const Case& c : cases)
    {
        std::optional<std::string_view> text = jsonMemberText(c.object, c.key);
        EXPECT_EQ(text ? std::optional<std::string>(std::string(*text)) : std::nullopt, c.text) << c.object;
    }
}

TEST(JsonTextTest, CompactKeepsStringsAndNumbers)
{
    EXPECT_EQ(compactJsonText("{\n  \"a b\": [ 1.50,\t\"x\\\" y\" ],\r\n  \"c\": 123456789012345678901 }"),
              R"({"a b":[1.50,"x\" y"],"c":123456789012345678901})");
}

TEST(JsonTextTest, IntegersBeyond64BitsDoNotFailTheMessage)
{
    JsonRef huge(parseJsonText(R"({"type":"result","data":123456789012345678901234567890})"));
    ASSERT_TRUE(json_is_object(huge.get()));
    EXPECT_TRUE(json_is_real(json_object_get(huge.get(), "data")));
    // Integers that fit stay integers.
    JsonRef small(parseJsonText(R"({"data":9223372036854775807})"));
    EXPECT_EQ(json_integer_value(json_object_get(small.get(), "data")), INT64_MAX);
    EXPECT_EQ(JsonRef(parseJsonText("{")).get(), nullptr);
}

} // namespace
