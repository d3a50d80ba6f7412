// SPDX-License-Identifier: Apache-2.0
// Prompt marking for readline and the input history file.
#include "terminal/line_editor.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <readline/history.h>
#include <sys/stat.h>

namespace {

// Checks two things: that escape sequences in a prompt are enclosed in the bytes \001 and \002,
// which readline takes as the bounds of text without width, and that input histories survive from
// one run to the next. Each history test works in a fresh temporary folder and plays a later run
// by constructing another InputHistory on the same path. Results are read from readline's own
// list, which is global to the process, so they show whichever history is active at that moment.
struct MarkCase
{
    std::string prompt;
    std::string expected;
};

class MarkInvisible : public testing::TestWithParam<MarkCase>
{
};

TEST_P(MarkInvisible, BracketsEscapeSequences)
{
    EXPECT_EQ(markInvisibleSequences(GetParam().prompt), GetParam().expected);
}

// In the second case \001 goes before the ESC and \002 after the final "m" of "[36;1m", leaving
// "srv:/>" outside because it takes columns; the two bytes of \xc3\xbc stay outside likewise. In a
// new case, put no hex digit directly after \x1b: C++ would read it as part of the escape.
INSTANTIATE_TEST_SUITE_P(Cases, MarkInvisible,
                         testing::Values(MarkCase{"srv:/> ", "srv:/> "},
                                         MarkCase{"\x1b[36;1msrv:/>\x1b[0m ",
                                                  "\001\x1b[36;1m\002srv:/>\001\x1b[0m\002 "},
                                         MarkCase{"a\x1bXb", "a\001\x1bX\002b"},       // two-byte escape
                                         MarkCase{"end\x1b", "end\001\x1b\002"},       // lone escape at the end
                                         MarkCase{"x\x1b[12;3", "x\001\x1b[12;3\002"}, // unterminated sequence
                                         MarkCase{"\x1b[1m\xc3\xbc\x1b[0m", "\001\x1b[1m\002\xc3\xbc\001\x1b[0m\002"}));

class HistoryFile : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orv-history-XXXXXX").string();
        // mkdtemp overwrites the X's in place, so it needs the string's own writable buffer, and
        // `pattern` holds the real folder name only afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
        path = (m_folder / "history").string();
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    // The entries readline holds now, oldest first.
    static std::vector<std::string> entries()
    {
        std::vector<std::string> result;
        // history_get counts from history_base, which moves up once readline drops old entries
        // from a full list, so a plain index from 0 would miss.
        for (int i = 0; i < history_length; ++i)
            result.emplace_back(history_get(history_base + i)->line);
        return result;
    }

    std::string path;

private:
    std::filesystem::path m_folder;
};

TEST_F(HistoryFile, InputsComeBackInTheNextRunAsTheyWereEntered)
{
    {
        InputHistory history(path);
        history.record("pwd");
        history.record("orvsl {\n    x = 1;\n}");
        history.record("");
    }
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask removes the file type bits, leaving owner read and write alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    InputHistory next(path);
    EXPECT_EQ(entries(), (std::vector<std::string>{"pwd", "orvsl {\n    x = 1;\n}"}));
}

TEST_F(HistoryFile, KeepsTheNewestInputsUpToTheLimit)
{
    const int total = InputHistory::kLimit + 5;
    {
        InputHistory history(path);
        for (int i = 0; i < total; ++i)
            history.record("pwd " + std::to_string(i));
    }
    InputHistory next(path);
    std::vector<std::string> kept = entries();
    ASSERT_EQ(kept.size(), static_cast<size_t>(InputHistory::kLimit));
    // Inputs 0 to kLimit + 4 were recorded, so the five oldest, 0 to 4, are gone.
    EXPECT_EQ(kept.front(), "pwd 5");
    EXPECT_EQ(kept.back(), "pwd " + std::to_string(total - 1));

    // The file itself has been cut back, so it does not grow from run to run.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    // The newline keeps "pwd 4" from matching a longer number such as "pwd 40".
    EXPECT_EQ(text.str().find("pwd 4\n"), std::string::npos);
    EXPECT_NE(text.str().find("pwd 5\n"), std::string::npos);
}

TEST_F(HistoryFile, AnInputEqualToThePreviousOneIsKeptOnce)
{
    {
        InputHistory history(path);
        // Only neighbours are compared: the five inputs leave pwd, ls, pwd.
        for (const char* input : {"pwd", "pwd", "ls", "pwd", "pwd"})
            history.record(input);
    }
    InputHistory next(path);
    next.record("pwd"); // the last one of the earlier run counts too
    next.record("ls");
    EXPECT_EQ(entries(), (std::vector<std::string>{"pwd", "ls", "pwd", "ls"}));
    // `next` is still alive here, so its "ls" must have reached the file when recorded, not on
    // destruction. Four entries rather than eight also show that loading replaces readline's list.
    InputHistory last(path);
    EXPECT_EQ(entries(), (std::vector<std::string>{"pwd", "ls", "pwd", "ls"}));
}

TEST_F(HistoryFile, EachHistoryRecallsItsOwnInputs)
{
    const std::string otherPath = path + ".assistant";
    InputHistory shell(path);
    InputHistory assistant(otherPath);
    shell.record("pwd");
    EXPECT_EQ(entries(), std::vector<std::string>{"pwd"});
    // The shell's list is showing at this point; recording alone must switch to the assistant's,
    // without a call to activate().
    assistant.record("why is it down?");
    EXPECT_EQ(entries(), std::vector<std::string>{"why is it down?"});
    shell.activate();
    shell.record("ls");
    EXPECT_EQ(entries(), (std::vector<std::string>{"pwd", "ls"}));
    assistant.activate();
    EXPECT_EQ(entries(), std::vector<std::string>{"why is it down?"});

    InputHistory shellAgain(path);
    EXPECT_EQ(entries(), (std::vector<std::string>{"pwd", "ls"}));
    InputHistory assistantAgain(otherPath);
    EXPECT_EQ(entries(), std::vector<std::string>{"why is it down?"});
}

TEST_F(HistoryFile, WithoutAFileTheHistoryLastsForTheRun)
{
    InputHistory history(std::nullopt);
    history.record("help");
    EXPECT_EQ(entries(), std::vector<std::string>{"help"});
}

} // namespace
