// SPDX-License-Identifier: Apache-2.0
// Byte form of the printers and colour helpers, in plain and coloured output.
#include "terminal/output.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/test_support.h"

namespace {

struct StripCase
{
    std::string input;
    std::string expected;
    std::string atTerminal; // what a stream keeps of it at a terminal
};

class StripEscapeSequences : public testing::TestWithParam<StripCase>
{
};

TEST_P(StripEscapeSequences, RemovesSequences)
{
    EXPECT_EQ(stripEscapeSequences(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StripEscapeSequences,
    testing::Values(StripCase{"plain text", "plain text", "plain text"},
                    StripCase{"\x1b[32;1mok\x1b[0m", "ok", "\x1b[32;1mok\x1b[0m"},
                    StripCase{"a\x1bXb", "ab", "a"},                 // two-byte escape loses the byte after it (SOS)
                    StripCase{"end\x1b", "end", "end"},              // lone escape at the end
                    StripCase{"x\x1b[12;3", "x", "x"},               // unterminated sequence drops the rest
                    StripCase{"\x1b[\xc3\xa9mz", "z", "\xc3\xa9mz"}, // bytes above 127 do not end a sequence
                    StripCase{"\x1b[2K\x1b[36m-\x1b[0m t", "- t", "\x1b[36m-\x1b[0m t"},
                    StripCase{"Z\xc3\xbcrich", "Z\xc3\xbcrich", "Z\xc3\xbcrich"}));

// Split anywhere, a stream loses the same sequences as the whole text does.
TEST_P(StripEscapeSequences, StreamedInTwoPiecesRemovesTheSame)
{
    const std::string& input = GetParam().input;
    for (bool plain : {true, false})
    {
        g_plainOutput = plain;
        for (size_t split = 0; split <= input.size(); ++split)
        {
            CapturedOutput output = captureOutput([&] {
                StreamedOutput stream;
                stream.write(std::string_view(input).substr(0, split));
                stream.write(std::string_view(input).substr(split));
            });
            EXPECT_EQ(output.out, plain ? GetParam().expected : GetParam().atTerminal) << "split at " << split;
        }
    }
    g_plainOutput = false;
}

// C1 controls in their UTF-8 form become "?" in a plain stream as in writeOutput, whole
// pieces or split before a character; other characters of the same lead byte stay.
TEST(StreamedOutputControls, PlainStreamReplacesC1Controls)
{
    struct Case
    {
        std::vector<std::string> pieces;
        std::string expected;
    };
    const Case cases[] = {
        {{"C\xc2\x9b"
          "31mD"},
         "C?31mD"},
        {{"a\xc2\x80",
          "\xc2\x9f"
          "b\xc2\xa0\xc2\xbf"},
         "a??b\xc2\xa0\xc2\xbf"},
        // a lead byte cut off from its character, or joined to one by a removed sequence
        {{"x\xc2", "\x9b"}, "x?\x9b"},
        {{"\xc2\x1b[1m\x9b"}, "?\x9b"},
    };
    g_plainOutput = true;
    for (const Case& c : cases)
    {
        CapturedOutput output = captureOutput([&] {
            StreamedOutput stream;
            for (const std::string& piece : c.pieces)
                stream.write(piece);
        });
        EXPECT_EQ(output.out, c.expected) << c.pieces.front();
    }
    g_plainOutput = false;
}

class PlainSwitch : public testing::Test
{
protected:
    void TearDown() override { g_plainOutput = false; }
};

TEST_F(PlainSwitch, AppendColoredWrapsOnlyWhenColoured)
{
    std::string text = "<";
    g_plainOutput = false;
    appendColored(text, "36", "name");
    EXPECT_EQ(text, "<\x1b[36mname\x1b[0m");
    g_plainOutput = true;
    appendColored(text, "1", "bold");
    EXPECT_EQ(text, "<\x1b[36mname\x1b[0mbold");
}

struct PrinterCase
{
    void (*print)(const char*, ...);
    const char* colour;
    const char* prefix;
};

class Printers : public PlainSwitch, public testing::WithParamInterface<PrinterCase>
{
};

TEST_P(Printers, ColouredGoesToStdoutInOnePiece)
{
    g_plainOutput = false;
    CapturedOutput c = captureOutput([] { GetParam().print("value %d of %s", 3, "x"); });
    EXPECT_EQ(c.out, std::string("\x1b[") + GetParam().colour + "m" + GetParam().prefix + "value 3 of x\x1b[0m\n");
    EXPECT_EQ(c.err, "");
}

TEST_P(Printers, PlainGoesToStderrWithoutEscapes)
{
    g_plainOutput = true;
    CapturedOutput c = captureOutput([] { GetParam().print("value %d of %s", 3, "x"); });
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(c.err, std::string(GetParam().prefix) + "value 3 of x\n");
}

INSTANTIATE_TEST_SUITE_P(All, Printers,
                         testing::Values(PrinterCase{printInfo, "90", ""}, PrinterCase{printSuccess, "32;1", ""},
                                         PrinterCase{printWarning, "33;1", "Warning: "},
                                         PrinterCase{printError, "31;1", "Error: "}));

TEST_F(PlainSwitch, LongMessagesAreCut)
{
    g_plainOutput = true;
    std::string longText(5000, 'a');
    CapturedOutput c = captureOutput([&] { printInfo("%s", longText.c_str()); });
    EXPECT_EQ(c.err, std::string(4095, 'a') + "\n");
}

TEST_F(PlainSwitch, WriteOutputKeepsOnlyColoursAtATerminal)
{
    g_plainOutput = true;
    EXPECT_EQ(captureOutput([] { writeOutput("\x1b[32mok\x1b[0m\n"); }).out, "ok\n");
    // The one-byte CSI of C1, and the other C1 controls, in their UTF-8 form; other text stays.
    EXPECT_EQ(captureOutput([] {
                  writeOutput(
                      "\xc2\x9b"
                      "2J\xc2\x90x\xc2\xa0\t\r\n\xc2");
              }).out,
              "?2J?x\xc2\xa0\t\r\n\xc2");
    g_plainOutput = false;
    EXPECT_EQ(captureOutput([] { writeOutput("\x1b[32mok\x1b[0m\x1b]0;title\x07\n"); }).out, "\x1b[32mok\x1b[0m\n");
}

} // namespace
