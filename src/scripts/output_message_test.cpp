// SPDX-License-Identifier: Apache-2.0
// The shortcut for "output" messages decodes exactly what the JSON parser would, and gives
// every other form back to it.
#include "scripts/output_message.h"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <jansson.h>

#include "util/json_ref.h"

namespace {

// The "data" text as the full parser reads the message (NUL allowed, as the stream reads it), or
// nothing when it would not take the shortcut's form.
std::optional<std::string> parsedData(const std::string& message)
{
    JsonRef value(json_loadb(message.data(), message.size(), JSON_ALLOW_NUL, nullptr));
    const json_t* data = json_object_get(value.get(), "data");
    if (!json_is_string(data))
        return std::nullopt;
    return std::string(json_string_value(data), json_string_length(data));
}

std::string repeat(const std::string& text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

struct DecodeCase
{
    std::string message;
    bool decoded;
};

class OutputMessage : public testing::TestWithParam<DecodeCase>
{
};

// The bytes an output filter looks for: text said to hold none of them must not.
bool holdsControls(std::string_view text)
{
    return text.find_first_of(std::string_view("\0\x1b\xc2", 3)) != std::string_view::npos;
}

// Runs `check` with each way of copying plain runs that this processor runs (the widest is
// the one in use otherwise), and leaves the widest chosen.
template <class Check> void forEachDecoder(const Check& check)
{
    const std::vector<std::string_view> kinds = outputDecoderKinds();
    ASSERT_FALSE(kinds.empty());
    for (std::string_view kind : kinds)
    {
        SCOPED_TRACE(kind);
        ASSERT_TRUE(useOutputDecoder(kind));
        check();
    }
    useOutputDecoder(kinds.front());
}

TEST_P(OutputMessage, AgreesWithTheParser)
{
    const DecodeCase& c = GetParam();
    forEachDecoder([&] {
        std::string scratch = "stale";
        std::string_view data;
        bool mayHoldControls = true;
        ASSERT_EQ(decodeOutputMessage(c.message, scratch, data, mayHoldControls), c.decoded) << c.message;
        if (c.decoded)
        {
            std::optional<std::string> parsed = parsedData(c.message);
            ASSERT_TRUE(parsed.has_value()) << c.message;
            EXPECT_EQ(data, *parsed) << c.message;
            EXPECT_EQ(mayHoldControls, holdsControls(data)) << c.message;
        }
    });
}

TEST(OutputMessage, KindsAreKnownNames)
{
    EXPECT_FALSE(useOutputDecoder("none such"));
    EXPECT_EQ(outputDecoderKinds().back(), "portable");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputMessage,
    testing::Values(
        DecodeCase{R"({"type":"output","data":"hello\n"})", true},
        DecodeCase{R"({"type": "output", "data": ""})", true},
        DecodeCase{" {\r\n\t\"type\" : \"output\" ,\n \"data\" : \"x\" } \n", true},
        DecodeCase{R"({"type":"output","data":"q\" b\\ s\/ \b\f\n\r\t"})", true},
        DecodeCase{R"({"type":"output","data":"\u00fc\u20AC\ud83d\ude00 \u001b[1m"})", true},
        DecodeCase{"{\"type\":\"output\",\"data\":\"Z\xc3\xbcrich \xf0\x9f\x98\x80\"}", true},
        DecodeCase{R"({"type":"output","data":"nul\u0000 x"})", true},
        DecodeCase{R"({"type":"output","data":"nbsp\u00a0"})", true},
        DecodeCase{"{\"type\":\"output\",\"data\":\"nbsp \xc2\xa0\"}", true},
        DecodeCase{"{\"type\":\"output\",\"data\":\"" + std::string(40, 'a') + "\xc2\x85\"}", true},
        // other forms go to the parser
        DecodeCase{R"({"data":"x","type":"output"})", false}, DecodeCase{R"({"type":"result","data":"x"})", false},
        DecodeCase{R"({"type":"output","data":"x","more":1})", false},
        DecodeCase{R"({"type":"output","data":5})", false}, DecodeCase{R"({"type":"output"})", false},
        DecodeCase{R"({"type":"output","data":"x"}x)", false}, DecodeCase{R"({"type":"output","data":"x")", false},
        DecodeCase{R"({"type":"output","data":"x)", false}, DecodeCase{R"([{"type":"output","data":"x"}])", false},
        DecodeCase{"", false},
        // escapes and bytes the parser decides about
        DecodeCase{R"({"type":"output","data":"\ud83d"})", false},
        DecodeCase{R"({"type":"output","data":"\ud83d \ude00"})", false},
        DecodeCase{R"({"type":"output","data":"\ude00"})", false},
        DecodeCase{R"({"type":"output","data":"\u12"})", false},
        DecodeCase{R"({"type":"output","data":"\u12g4"})", false},
        DecodeCase{R"({"type":"output","data":"\x"})", false},
        DecodeCase{"{\"type\":\"output\",\"data\":\"raw\ttab\"}", false},
        // past the first eight bytes, and in the bytes after the last whole eight
        DecodeCase{"{\"type\":\"output\",\"data\":\"" + std::string(17, 'a') + "\\n" + repeat("\xc3\xa9", 10) + "\"}",
                   true},
        DecodeCase{"{\"type\":\"output\",\"data\":\"" + std::string(17, 'a') + "\x1f" + std::string(20, 'a') + "\"}",
                   false},
        DecodeCase{"{\"type\":\"output\",\"data\":\"" + std::string(33, 'a') + "\x01\"}", false},
        DecodeCase{"{\"type\":\"output\",\"data\":\"" + std::string(40, '\x7f') + "\"}", true},
        DecodeCase{"{\"type\":\"output\",\"data\":\"raw\nline\"}", false},
        // long texts: lines as a stream sends them, escapes side by side, and a fault far in
        DecodeCase{"{\"type\":\"output\",\"data\":\"" + repeat(std::string(63, 'x') + "\\n", 100) + "\"}", true},
        DecodeCase{"{\"type\":\"output\",\"data\":\"" + repeat("ab\\n\\\"\\\\\\/\\t", 60) + "\"}", true},
        DecodeCase{"{\"type\":\"output\",\"data\":\"" + repeat("\\\\", 200) + "\\u00e9" + repeat("\\\"", 100) + "\"}",
                   true},
        DecodeCase{"{\"type\":\"output\",\"data\":\"" + repeat("x\\n", 100) + "\\ud83d" + repeat("y", 100) + "\"}",
                   false},
        DecodeCase{"{\"type\":\"output\",\"data\":\"" + repeat("x\\n", 100) + "\x01" + repeat("y", 100) + "\"}",
                   false}));

// Decoding copies sixteen, thirty-two or sixty-four bytes a step and stores each step (or run)
// before looking at it: an escape or a fault at every position around those steps, in texts of
// every length around them, and one scratch buffer through all of them (a long text before a
// short one must leave nothing behind).
// Decoding copies sixteen, thirty-two or sixty-four bytes a step and stores each step (or run)
// before looking at it: an escape or a fault at every position around those steps, in texts of
// every length around them, and one scratch buffer through all of them (a long text before a
// short one must leave nothing behind). With an escape first, the steps start where the text
// starts, so every piece also lies at every place in a step (across two of them among others).
TEST(OutputMessage, EscapesAtEveryPositionAgreeWithTheParser)
{
    struct Piece
    {
        std::string json;
        bool decoded;
    };
    const Piece pieces[] = {
        {"\\n", true},      {"\\\"", true},     {"\\u00e9", true},  {"\\ud83d\\ude00", true},
        {"\xc3\xa9", true}, {"\\ud83d", false}, {"\t", false},      {"\\q", false},
        {"\\\\", true},     {"\\\\\\\"", true}, {"\\/\\\\n", true}, {"\\", true},
    };
    // The pieces that leave the decoded text known to be free of NUL, ESC and C1 lead bytes,
    // and those that must not, at each position (scanned, copied a step at a time, or after).
    const Piece controls[] = {
        {"\\u001b", true}, {"\\u0000", true}, {"\\u0085", true}, {"\xc2\xa0", true}, {"\\t\xc2\xa0", true},
    };
    forEachDecoder([&] {
        std::string scratch;
        for (size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 63, 64, 65, 100, 127, 128, 129, 191, 192, 193, 260})
            for (size_t at = 0; at <= length; ++at)
                for (bool escapeFirst : {false, true})
                    for (bool control : {false, true})
                        for (const Piece& piece :
                             control ? std::span<const Piece>(controls) : std::span<const Piece>(pieces))
                        {
                            std::string text = escapeFirst ? "\\t" : "";
                            for (size_t i = 0; i < length; ++i)
                                text += static_cast<char>('a' + (i * 7 + length) % 26);
                            // A second line end further on shows that decoding goes on after the first.
                            text.insert(text.size() - length + at, piece.json + "\\n");
                            const std::string message = R"({"type":"output","data":")" + text + "\"}";
                            std::string_view data;
                            bool mayHoldControls = true;
                            ASSERT_EQ(decodeOutputMessage(message, scratch, data, mayHoldControls), piece.decoded)
                                << message;
                            if (piece.decoded)
                            {
                                ASSERT_EQ(data, parsedData(message).value_or("(no string)")) << message;
                                ASSERT_EQ(mayHoldControls, control) << message;
                            }
                        }
    });
}

} // namespace
