// SPDX-License-Identifier: Apache-2.0
// Request bodies written straight from the caller's text, compared byte for byte with what
// jansson dumps for the same value: escapes, UTF-8 checks and the object's layout.
#include "transport/request_body.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jansson.h>

#include "util/json_ref.h"

namespace {

// jansson's text for `text` as a JSON string, or nothing when it refuses it.
std::optional<std::string> janssonString(std::string_view text)
{
    JsonRef value(json_stringn_nocheck(text.data(), text.size()));
    std::unique_ptr<char, JsonTextDeleter> dumped(json_dumps(value.get(), JSON_ENCODE_ANY));
    if (!dumped)
        return std::nullopt;
    return std::string(dumped.get());
}

// Ours, with text before it that must stay as it was.
std::optional<std::string> ourString(std::string_view text)
{
    std::string out = "prefix";
    const bool ok = appendJsonString(out, text);
    EXPECT_EQ(out.substr(0, 6), "prefix");
    if (!ok)
    {
        EXPECT_EQ(out, "prefix") << "a refused text must leave the body as it was";
        return std::nullopt;
    }
    EXPECT_EQ(jsonStringSize(text), out.size() - 6);
    return out.substr(6);
}

TEST(JsonStringTest, MatchesJanssonOnTrickyTexts)
{
    using namespace std::string_literals;
    const std::string cases[] = {
        "",
        "plain",
        "\"quoted\" and \\back\\slashed\\",
        "/slash/ not escaped",
        "\b\f\n\r\t",
        "\x01\x1f\x7f \x1e"s,
        "nul \0 inside"s,
        "\0"s,
        "line one\nline two\r\n\ttabbed\n",
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",   // two, three and four bytes
        "\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xef\xbf\xbf", // the ends of each length
        "\xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",           // U+10000 and U+10FFFF
        "\xed\x9f\xbf \xee\x80\x80",                   // beside the surrogates
        "caf\xe9",                                     // Latin-1
        "\xc3",                                        // cut short at the end
        "\xe2\x82",                                    // cut short at the end
        "\xe2\x82 x",                                  // cut short before more text
        "\x80 lone continuation",
        "\xc0\x80 \xc1\xbf",                           // overlong two bytes
        "\xe0\x80\x80 \xe0\x9f\xbf",                   // overlong three bytes
        "\xf0\x80\x80\x80 \xf0\x8f\xbf\xbf",           // overlong four bytes
        "\xed\xa0\x80",                                // a surrogate
        "\xed\xbf\xbf",                                // a surrogate
        "\xf4\x90\x80\x80",                            // above U+10FFFF
        "\xf5\x80\x80\x80 \xff \xfe",                  // bytes never in UTF-8
        "\xe2\x28\xa1",                                // second byte no continuation
        "\xf0\x9f\x98\x28",                            // last byte no continuation
        "\"\\\"\\\n" + std::string(300, 'x') + "\x1f", // escapes at both ends of a long run
    };
    for (const std::string& text : cases)
        EXPECT_EQ(ourString(text), janssonString(text)) << testing::PrintToString(text);
}

TEST(JsonStringTest, MatchesJanssonOnRandomTexts)
{
    // Pieces that meet at random: every escape, valid sequences and broken ones.
    const std::vector<std::string> pieces = {
        "a",
        "Z9 ",
        "/",
        "\"",
        "\\",
        "\n",
        "\t",
        "\x1f",
        "\x7f",
        std::string(1, '\0'),
        "\x01",
        "\xc3\xa9",
        "\xe2\x82\xac",
        "\xf0\x9f\x98\x80",
        "\xef\xbf\xbf",
        "\xf4\x8f\xbf\xbf",
        "\xc3",
        "\x80",
        "\xed\xa0\x80",
        "\xe0\x80\xaf",
        "\xf4\x90\x80\x80",
        "\xf8",
        "\xbf\xbf",
        "\xf0\x9f",
    };
    std::mt19937 random(22);
    std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 20000; ++round)
    {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text += round % 4 == 3 ? std::string(1, static_cast<char>(byte(random))) : pieces[piece(random)];
        ASSERT_EQ(ourString(text), janssonString(text)) << testing::PrintToString(text);
    }
}

TEST(JsonObjectBodyTest, MatchesJanssonDumpOfTheSameObject)
{
    struct Case
    {
        std::string script;
        std::vector<std::string> parameters;
        bool stream;
    };
    const Case cases[] = {
        {"return 1;", {}, true},
        {"println(\"a\\tb\");\n\treturn $1;", {"x", "", "caf\xc3\xa9 \"q\""}, false},
        {"", {"\n"}, true},
    };
    for (const Case& c : cases)
    {
        JsonRef expected(json_object());
        json_object_set_new(expected.get(), "script", json_string(c.script.c_str()));
        json_object_set_new(expected.get(), "stream", json_boolean(c.stream));
        json_t* list = json_array();
        for (const std::string& parameter : c.parameters)
            json_array_append_new(list, json_string(parameter.c_str()));
        json_object_set_new(expected.get(), "parameters", list);
        std::unique_ptr<char, JsonTextDeleter> dumped(json_dumps(expected.get(), 0));

        JsonObjectBody body;
        body.text("script", c.script).flag("stream", c.stream).textList("parameters", c.parameters);
        std::string text = "left over";
        const char* invalidKey = nullptr;
        ASSERT_TRUE(body.write(&text, &invalidKey)) << c.script;
        EXPECT_EQ(text, dumped.get());
        EXPECT_EQ(invalidKey, nullptr);
    }
    std::string text;
    const char* invalidKey = nullptr;
    EXPECT_TRUE(JsonObjectBody().write(&text, &invalidKey));
    EXPECT_EQ(text, "{}");
}

TEST(JsonObjectBodyTest, NamesTheFirstMemberThatIsNotUtf8)
{
    const std::vector<std::string> good = {"a", "b"};
    const std::vector<std::string> bad = {"a", "caf\xe9"};
    struct Case
    {
        std::string_view script;
        const std::vector<std::string>* parameters;
        const char* invalid;
    };
    for (const Case& c :
         {Case{"caf\xe9", &bad, "script"}, Case{"ok", &bad, "parameters"}, Case{"\xed\xa0\x80", &good, "script"}})
    {
        JsonObjectBody body;
        body.text("script", c.script).flag("stream", true).textList("parameters", *c.parameters);
        std::string text;
        const char* invalidKey = nullptr;
        EXPECT_FALSE(body.write(&text, &invalidKey));
        EXPECT_STREQ(invalidKey, c.invalid);
    }
}

} // namespace

TEST(JsonObjectBodyTest, ReaderGivesTheWrittenTextInPiecesOfAnySize)
{
    // Escapes of every length, split by the ends of the pieces at every place, texts empty
    // and long, members of every kind, read more than once.
    std::string script;
    const std::string_view tokens[] = {"ab", "\x01", "\"", "\\", "\n", "\xc3\xa9", "\x1f", "xyz", "\t"};
    for (int i = 0; i < 300; ++i)
        script += tokens[(i * 7 + i / 9) % std::size(tokens)];
    const std::vector<std::string> parameters = {"x", "", "caf\xc3\xa9 \"q\"\t"};
    const std::vector<std::string> none;
    struct Case
    {
        std::string_view first;
        std::string_view second;
        const std::vector<std::string>* list;
    };
    for (const Case& c : {Case{script, "", &parameters}, Case{"", script, &none}, Case{"\n", "\"", &parameters}})
    {
        JsonObjectBody body;
        body.text("script", c.first).flag("stream", true).textList("parameters", *c.list).text("note", c.second);
        std::string whole;
        const char* invalidKey = nullptr;
        ASSERT_TRUE(body.write(&whole, &invalidKey));
        std::unique_ptr<RequestBody> reader = body.reader(&invalidKey);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->size(), whole.size());
        for (size_t room : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}, size_t{64}, size_t{1} << 16})
        {
            reader->rewind();
            std::string read;
            std::string piece(room, '\0');
            for (size_t got; (got = reader->read(piece.data(), room)) > 0;)
            {
                ASSERT_LE(got, room);
                read.append(piece, 0, got);
            }
            EXPECT_EQ(read, whole) << room;
        }
        EXPECT_EQ(reader->text(), whole);
    }
    // Not UTF-8: no reader, and the member named as by write.
    const char* invalidKey = nullptr;
    JsonObjectBody bad;
    bad.text("script", "ok").text("note", "caf\xe9");
    EXPECT_EQ(bad.reader(&invalidKey), nullptr);
    EXPECT_STREQ(invalidKey, "note");
}
