// SPDX-License-Identifier: Apache-2.0
// Rendered bytes of Markdown answers in both forms, and what untrusted input must not do to them.
#include "terminal/markdown.h"

#include <random>
#include <string>

#include <gtest/gtest.h>
#include <utf8proc.h>

#include "terminal/text_width.h"

namespace {

// Concatenates `count` copies of the text. A count of zero or less gives an empty string, since
// the loop never runs.
std::string repeat(std::string_view text, int count)
{
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

// One input with the exact bytes expected from both renderers at the same width. The table fills
// it by position, so the order of the fields matters.
struct RenderCase
{
    const char* name;
    std::string markdown;
    // In columns, not bytes. The table passes 0 to check the fallback width.
    int width;
    std::string terminal; // empty: only the plain form is checked
    std::string plain;
};

// Works by joining adjacent string literals, so the argument must itself be made of literals, as
// in GREY(BAR). The leading 0 in the sequence resets earlier attributes, so each styled span
// stands on its own.
#define GREY(text) "\x1b[0;90m" text "\x1b[0m"
#define BAR "\xe2\x94\x82"
#define RULE "\xe2\x94\x80"
#define FFFD "\xef\xbf\xbd"

// Widths are chosen to hit the limits. At width 0, "aa" and 26 times " ab" make 2 + 26 * 3 = 80
// columns, so the last three words wrap. In the wrapped table a 16-column cell, the 3-column
// separator and a 1-column cell fill 20 exactly. A literal is split after a hex escape when a hex
// digit follows, as before "A" or "b", because \x would otherwise swallow that character too.
const RenderCase kRenderCases[] = {
    {"heading and paragraph", "# Title\n\n## Sub\n\nText", 40,
     "\x1b[0;1;4;34mTitle\x1b[0m\n\n\x1b[0;1;34mSub\x1b[0m\n\nText", "Title\n\nSub\n\nText"},
    {"inline styles", "a *b* **c** ~~d~~ `e  f` ***g***", 40,
     "a \x1b[0;3mb\x1b[0m \x1b[0;1mc\x1b[0m \x1b[0;9md\x1b[0m \x1b[0;33me  f\x1b[0m \x1b[0;1;3mg\x1b[0m",
     "a b c d e  f g"},
    {"style kept across a wrap", "x **bold words here**", 10, "x \x1b[0;1mbold\x1b[0m\n\x1b[0;1mwords here\x1b[0m",
     "x bold\nwords here"},
    {"wrapping, soft and hard breaks", "one two three\nfour five six seven  \neight", 20, "",
     "one two three four\nfive six seven\neight"},
    {"default width is 80", "aa" + repeat(" ab", 29), 0, "", "aa" + repeat(" ab", 26) + "\nab ab ab"},
    {"word longer than a line is cut", "abcdefghijklmnopqrstuvwxyz0123456789", 20, "",
     "abcdefghijklmnopqrst\nuvwxyz0123456789"},
    {"wide characters take two columns", "日本語のテキストです日本語", 20, "", "日本語のテキストです\n日本語"},
    {"combining marks stay with their letter", repeat("e\xcc\x81", 22), 20, "",
     repeat("e\xcc\x81", 20) + "\n" + repeat("e\xcc\x81", 2)},
    {"nested tight lists", "- a\n  - b\n    - c\n- d\n\n3. x\n4. y", 40,
     "\xe2\x80\xa2 a\n  \xe2\x97\xa6 b\n    \xe2\x96\xaa c\n\xe2\x80\xa2 d\n\n3. x\n4. y",
     "- a\n  - b\n    - c\n- d\n\n3. x\n4. y"},
    {"loose list and item continuation", "1. one two three four\n\n2. b\n\n   more", 14, "",
     "1. one two\n   three four\n\n2. b\n\n   more"},
    {"tasks and empty item", "- [ ] open\n- [x] done\n-", 40, "", "- [ ] open\n- [x] done\n-"},
    {"quotes wrap inside their bar", "> one two three four\n>\n> > inner\n\nafter", 16,
     GREY(BAR) " one two three\n" GREY(BAR) " four\n" GREY(BAR) "\n" GREY(BAR) " " GREY(BAR) " inner\n\nafter",
     "| one two three\n| four\n|\n| | inner\n\nafter"},
    {"list item holding a quote", "- a\n\n  > q\n\ntext", 40, "", "- a\n\n  | q\n\ntext"},
    {"links show their target, autolinks once", "[site](https://x.org/?a=1&amp;b) and <https://y.org>", 60,
     "\x1b[0;4msite\x1b[0m " GREY("(https://x.org/?a=1&b)") " and \x1b[0;4mhttps://y.org\x1b[0m",
     "site (https://x.org/?a=1&b) and https://y.org"},
    {"code blocks keep their lines", "```sh\na\tb\n  c  *d*\n```\n\n    indented", 40,
     "    \x1b[0;33ma   b\x1b[0m\n    \x1b[0;33m  c  *d*\x1b[0m\n\n    \x1b[0;33mindented\x1b[0m",
     "    a   b\n      c  *d*\n\n    indented"},
    {"table aligned in columns", "| a | b |\n|---|--:|\n| xx | 1 |\n| y | 22 |", 40,
     "\x1b[0;1ma\x1b[0m  " GREY(BAR) "  \x1b[0;1mb\x1b[0m\n" GREY(
         RULE RULE RULE "\xe2\x94\xbc" RULE RULE RULE) "\nxx " GREY(BAR) "  1\ny  " GREY(BAR) " 22",
     "a  |  b\n---+---\nxx |  1\ny  | 22"},
    {"table columns count wide characters", "| x | y |\n|---|:-:|\n| 日本 | 1 |\n| ab | 222 |", 40, "",
     "x    |  y\n-----+----\n日本 |  1\nab   | 222"},
    {"table cells wrap when too wide", "| a | b |\n|---|---|\n| one two three four | x |", 20, "",
     "a                | b\n-----------------+--\none two three    | x\nfour             |"},
    // A word written in parts: escapes and entities split what the parser reports.
    {"words split by escapes and entities", "a\\*b x&amp;y and more words", 12, "a*b x&y and\nmore words",
     "a*b x&y and\nmore words"},
    {"a table keeps nothing of the one before", "| a |\n|---|\n| xx yy |\n\n| b |\n|---|\n| |", 40, "",
     "a\n-----\nxx yy\n\nb\n-\n"},
    {"rule spans the width", "a\n\n***\n\nb", 12,
     "a\n\n" GREY(RULE RULE RULE RULE RULE RULE RULE RULE RULE RULE RULE RULE) "\n\nb", "a\n\n------------\n\nb"},
    {"entities decoded, bad references replaced",
     "&amp; &lt;x&gt; &copy;&nbsp;&#65; &#x1F600; &#0; &#x110000; &#xD800; &bogus;", 60, "",
     "& <x> \xc2\xa9\xc2\xa0"
     "A \xf0\x9f\x98\x80 " FFFD " " FFFD " " FFFD " &bogus;"},
    {"control characters replaced", "a\x1b[31mb\x07 `c\x1b` &#27;&#x9b;\x7f\xc2\x9b\n\n```\nd\x1b[2J\r\n```", 40,
     "a" FFFD "[31mb" FFFD " \x1b[0;33mc" FFFD "\x1b[0m " FFFD FFFD FFFD FFFD "\n\n    \x1b[0;33md" FFFD "[2J\x1b[0m",
     "a" FFFD "[31mb" FFFD " c" FFFD " " FFFD FFFD FFFD FFFD "\n\n    d" FFFD "[2J"},
    {"hidden format characters named",
     "bidi\xe2\x80\xaetxt.exe `a\xe2\x80\x8b"
     "b` &#x2066;\n\n```\nc\xef\xbb\xbf"
     "d\n```",
     40, "", "bidi<U+202E>txt.exe a<U+200B>b <U+2066>\n\n    c<U+FEFF>d"},
    {"invalid UTF-8 replaced byte by byte",
     "a\xff"
     "b \xe6\x97 c \xed\xa0\x80 \xc0\xaf",
     40, "", "a" FFFD "b " FFFD FFFD " c " FFFD FFFD FFFD " " FFFD FFFD},
    // md4c 0.4.8 reports the end of a link here that it never opened.
    {"unbalanced events from the parser", "![]([)]() *a*", 40, GREY("([)") " \x1b[0;3ma\x1b[0m", "([) a"},
    {"empty input", "", 40, "", ""},
};

// Compares whole outputs byte for byte. A renderer that returns false ends the test, while a wrong
// result is reported and the remaining cases still run.
TEST(Markdown, RendersBothForms)
{
    for (const RenderCase& c : kRenderCases)
    {
        // Adds the case name to failures within this iteration; without it a mismatch would not
        // tell which row it came from.
        SCOPED_TRACE(c.name);
        // Filled beforehand to prove that the renderer replaces the string instead of appending to
        // it. The terminal call below gets the plain result as its old content for the same
        // reason.
        std::string out = "stale";
        ASSERT_TRUE(markdownToPlainText(c.markdown, c.width, &out));
        EXPECT_EQ(out, c.plain);
        if (c.terminal.empty())
            continue;
        ASSERT_TRUE(markdownToTerminal(c.markdown, c.width, &out));
        EXPECT_EQ(out, c.terminal);
    }
}

// Nesting far deeper than is drawn: the indentation stops growing, the innermost marker or bar
// is still shown, and the stack holds (the sanitizer build catches an overflow).
TEST(Markdown, DeepNestingIsCapped)
{
    struct Case
    {
        std::string markdown;
        std::string plain;
    };
    // Eight levels are drawn: seven outer ones and the innermost. The mixed input opens 20000
    // containers, a quote and a list per repetition, and still shows four pairs of "| 1. ".
    const Case cases[] = {
        {repeat("- ", 10000) + "x", "- - - - - - - - x"},
        {repeat("> ", 10000) + "x", "| | | | | | | | x"},
        {repeat("> 1. ", 10000) + "x", "| 1. | 1. | 1. | 1. x"},
    };
    for (const Case& c : cases)
    {
        std::string out;
        ASSERT_TRUE(markdownToPlainText(c.markdown, 80, &out));
        EXPECT_EQ(out, c.plain);
        // Here only the return value counts: the terminal form has to get through the same depth.
        ASSERT_TRUE(markdownToTerminal(c.markdown, 80, &out));
    }

    // A staircase of 12 nested items, each indented two more spaces than the one before, so the
    // last starts at column 22 in the input.
    std::string stairs;
    for (int i = 0; i < 12; ++i)
        stairs += std::string(2 * i, ' ') + "- item\n";
    std::string out;
    ASSERT_TRUE(markdownToPlainText(stairs, 80, &out));
    // Picks the last line, which works because the output has no newline at its end. Seven outer
    // levels of two columns each give the 14 spaces before the eighth marker.
    EXPECT_EQ(out.substr(out.rfind('\n') + 1), std::string(14, ' ') + "- item");
}

// Whatever arrives, the output is valid UTF-8 and the only escape sequences in it are the
// renderer's own SGR sequences.
TEST(Markdown, RandomInputStaysSafe)
{
    // The fixed seed yields the same inputs on every run, so a failure can be repeated. Changing
    // the alphabet's order or size changes all of them.
    std::mt19937 random(20240611);
    // Whole tokens rather than single bytes, so that links, fences and tables form often. The NUL
    // needs the count constructor: a "\0" literal would convert to an empty string.
    const std::string alphabet[] = {"*",  "_",         "`",     "~",    "[",        "](",   ")",
                                    "|",  "-",         ">",     "#",    "\n",       " ",    "&#27;",
                                    "&",  "\x1b",      "\x07",  "\x9b", "\xc2\x9b", "\xff", "\xe6\x97",
                                    "日", "e\xcc\x81", "```\n", "1. ",  "\t",       "\r",   std::string(1, '\0'),
                                    "a",  "http://x"};
    for (int round = 0; round < 500; ++round)
    {
        std::string markdown;
        // Counts tokens, from 0 to 199, so empty input can occur as well.
        int length = static_cast<int>(random() % 200);
        for (int i = 0; i < length; ++i)
            markdown += alphabet[random() % std::size(alphabet)];
        for (bool plain : {true, false})
        {
            std::string out;
            ASSERT_TRUE(plain ? markdownToPlainText(markdown, 30, &out) : markdownToTerminal(markdown, 30, &out));
            size_t position = 0;
            // Each pass consumes one complete SGR sequence or one code point, so the position
            // always moves forward.
            while (position < out.size())
            {
                unsigned char byte = static_cast<unsigned char>(out[position]);
                // In plain output an escape byte is not skipped here and fails the control
                // character check below.
                if (byte == 0x1b && !plain)
                {
                    // Finds the byte after the parameters. For "\x1b[0;1m" at position p this is p
                    // + 5, the "m", and the scan resumes at p + 6. A sequence cut off at the end
                    // gives npos, which must be ruled out before out[end] is read.
                    size_t end = out.find_first_not_of("0123456789;", position + 2);
                    ASSERT_EQ(out.compare(position, 2, "\x1b["), 0) << markdown;
                    ASSERT_NE(end, std::string::npos) << markdown;
                    ASSERT_EQ(out[end], 'm') << markdown;
                    position = end + 1;
                    continue;
                }
                // Newline is the only control character below 0x20 let through, so a tab in the
                // output fails too.
                ASSERT_TRUE(byte >= 0x20 || byte == '\n') << static_cast<int>(byte) << " in output of " << markdown;
                utf8proc_int32_t codePoint;
                utf8proc_ssize_t size =
                    utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(out.data() + position),
                                     static_cast<utf8proc_ssize_t>(out.size() - position), &codePoint);
                // utf8proc_iterate returns a negative error code for invalid UTF-8. This must be
                // checked before the code point is used and before the size is cast to unsigned.
                ASSERT_GT(size, 0) << "invalid UTF-8 in output of " << markdown;
                // DEL and the C1 controls pass the byte check above, C1 because it is encoded in
                // two bytes, so they are tested as code points.
                ASSERT_FALSE(codePoint >= 0x7F && codePoint < 0xA0) << markdown;
                position += static_cast<size_t>(size);
            }
        }
    }
}

// Columns differ from both bytes and code points: the last case has four letters, a space and a
// two-column Hangul syllable, 4 + 1 + 2 = 7, in nine bytes.
TEST(TextWidth, CountsTerminalColumns)
{
    struct Case
    {
        std::string text;
        size_t width;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 3},
        {"日本", 4},                     // East Asian wide
        {"\xef\xbc\xa1\xef\xbd\xb6", 3}, // fullwidth A, halfwidth katakana
        {"\xf0\x9f\x98\x80", 2},         // emoji
        {"e\xcc\x81", 1},                // combining acute accent
        {"\xe2\x80\x8d", 0},             // zero-width joiner
        {"\xff\xe6\x97", 3},             // invalid bytes count as replacement characters
        {"caf\xc3\xa9 \xea\xb0\x80", 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
}

} // namespace
