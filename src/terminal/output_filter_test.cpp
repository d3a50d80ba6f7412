// SPDX-License-Identifier: Apache-2.0
// The terminal form of the output filter: colours and text attributes pass, every other
// sequence a server could use on the terminal goes, whole or split between pieces.
#include "terminal/output_filter.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Runs OutputFilter in its terminal mode over a table of inputs, each fed whole and then cut in
// two, so that the state left by one piece has to carry into the next. Separate tests compare data
// pointers to show that a piece was not copied, compare searched with unsearched pieces in both
// modes, and reset a filter inside an open control string.
struct FilterCase
{
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    std::string input;
    std::string expected;
};

class TerminalFilter : public testing::TestWithParam<FilterCase>
{
};

// One filter serves all pieces. Each result is appended at once, as it may be a view of scratch,
// which a later call clears.
std::string filtered(std::initializer_list<std::string_view> pieces)
{
    OutputFilter filter(OutputFilter::Mode::Terminal);
    std::string scratch;
    std::string out;
    for (std::string_view piece : pieces)
        out += filter.filter(piece, scratch);
    return out;
}

TEST_P(TerminalFilter, KeepsOnlySgr)
{
    const std::string& input = GetParam().input;
    EXPECT_EQ(filtered({input}), GetParam().expected);
    // Split between any two characters, the stream keeps the same.
    for (size_t split = 1; split < input.size(); ++split)
    {
        // A cut before a UTF-8 continuation byte would change the result: 0xC2 at the end of a
        // piece becomes "?", so C2 A0 cut in two gives "?" and a bare A0.
        if ((static_cast<unsigned char>(input[split]) & 0xc0) == 0x80)
            continue;
        EXPECT_EQ(filtered({input.substr(0, split), input.substr(split)}), GetParam().expected) << "split at " << split;
    }
}

// OverlongSgr has 70 digits against a limit of 64; the 65th marks the sequence as unfit, and it is
// dropped whole, not shortened. In the Nul row the second NUL breaks off ESC [ 1 and then counts
// as text, which leaves "?m". Literals are broken after some hex escapes because such an escape
// takes in every hex digit that follows.
INSTANTIATE_TEST_SUITE_P(Cases, TerminalFilter,
                         testing::Values(FilterCase{"ClipboardWrite",
                                                    "\x1b]52;c;aGVsbG8=\x07"
                                                    "after",
                                                    "after"},
                                         FilterCase{"TitleEndedBySt", "\x1b]0;title\x1b\\after", "after"},
                                         FilterCase{"Hyperlink", "\x1b]8;;http://x/\x07link\x1b]8;;\x07", "link"},
                                         FilterCase{"CancelledString", "\x1b]0;title\x18shown", "shown"},
                                         FilterCase{"ClearAndHome", "a\x1b[2J\x1b[Hb\x1b[3;1r", "ab"},
                                         FilterCase{"C1ControlSequence",
                                                    "\xc2\x9b"
                                                    "31mC\xc2\x9d"
                                                    "0;t\xc2\x9c",
                                                    "?31mC?0;t?"},
                                         FilterCase{"Sgr", "\x1b[1;31mred\x1b[0m \x1b[38;2;1;2;3mx\x1b[m",
                                                    "\x1b[1;31mred\x1b[0m \x1b[38;2;1;2;3mx\x1b[m"},
                                         FilterCase{"SgrSubParameters", "\x1b[38:2::1:2:3mx", "\x1b[38:2::1:2:3mx"},
                                         FilterCase{"NotSgr", "\x1b[?1049h\x1b[>4;2m\x1b[1 q\x1b[=5m\x1b[6nok", "ok"},
                                         FilterCase{"DeviceControlString", "\x1bP+q544e\x1b\\ok", "ok"},
                                         FilterCase{"TwoByteAndCharacterSet",
                                                    "\x1b"
                                                    "c\x1b(0\x1b"
                                                    "7\x1b#8ok",
                                                    "ok"},
                                         FilterCase{"ControlEndsSequence", "x\x1b[1\ny\x1b(\rz", "x\ny\rz"},
                                         FilterCase{"EscapeRestarts", "\x1b\x1b[1mB", "\x1b[1mB"},
                                         FilterCase{"OverlongSgr", "\x1b[" + std::string(70, '1') + "mx", "x"},
                                         FilterCase{"Unterminated", "a\x1b]0;never ends", "a"},
                                         FilterCase{"Nul", std::string("a\0b\x1b[1\0m", 8), "a?b?m"},
                                         FilterCase{"Utf8", "Z\xc3\xbcrich \xc2\xa0\xe2\x82\xac",
                                                    "Z\xc3\xbcrich \xc2\xa0\xe2\x82\xac"}),
                         [](const testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

// Equal text would not prove this; the same data pointer shows that the piece itself came back,
// not scratch.
TEST(TerminalFilter, UnchangedPieceIsNotCopied)
{
    OutputFilter filter(OutputFilter::Mode::Terminal);
    std::string scratch;
    const std::string_view piece = "no sequence";
    EXPECT_EQ(filter.filter(piece, scratch).data(), piece.data());
}

// A piece its caller knows to hold no NUL, ESC or C1 lead byte is not searched, but a sequence
// left open by the piece before it still ends in it, in both forms: the stream comes out as
// when every piece is searched.
TEST(TerminalFilter, PieceKnownWithoutControlsStillEndsAnOpenSequence)
{
    // Each first piece leaves a sequence open. The modes may keep different text: "e", ESC, "(Bf"
    // gives "ef" at a terminal, but "eBf" in plain output, where ESC takes only the one byte after
    // it.
    const std::vector<std::vector<std::string_view>> streams = {
        {"a\x1b]0;", "title\a", "free"}, {"b\x1b[2", "Jc"}, {"d\x1b[3", "1mgreen"}, {"e\x1b", "(Bf"},
        {"g\x1b[1", ";2", "mh"},
    };
    for (OutputFilter::Mode mode : {OutputFilter::Mode::Terminal, OutputFilter::Mode::Plain})
    {
        for (const auto& pieces : streams)
        {
            OutputFilter searched(mode);
            OutputFilter trusted(mode);
            std::string scratch;
            std::string expected;
            std::string got;
            for (size_t i = 0; i < pieces.size(); ++i)
            {
                expected += searched.filter(pieces[i], scratch);
                // The first piece holds an ESC and must be searched; with false it would pass
                // unchanged from the text state.
                got += trusted.filter(pieces[i], scratch, i == 0);
            }
            EXPECT_EQ(got, expected) << pieces[0];
            // Every stream has closed its sequence by now in both modes; a filter still inside one
            // would return scratch instead.
            const std::string_view clean = "plain text";
            EXPECT_EQ(trusted.filter(clean, scratch, false).data(), clean.data());
        }
    }
}

TEST(TerminalFilter, ResetForgetsAnOpenSequence)
{
    OutputFilter filter(OutputFilter::Mode::Terminal);
    std::string scratch;
    EXPECT_EQ(filter.filter("tail\x1b]0;", scratch), "tail");
    filter.reset();
    // Without the reset the open control string would swallow the newline, which does not end it.
    EXPECT_EQ(filter.filter("\n", scratch), "\n");
}

} // namespace
