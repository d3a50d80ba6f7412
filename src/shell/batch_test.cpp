// SPDX-License-Identifier: Apache-2.0
// Batch execution: line reading, joining, numbering, failure policies, and the startup file.
#include "shell/batch.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "shell/shell_test_support.h"

namespace {

struct LinesCase
{
    std::string bytes;
    std::vector<std::string> lines;
};

class LineReading : public testing::TestWithParam<LinesCase>
{
};

TEST_P(LineReading, SplitsAtLineEnds)
{
    TestStream file = streamOfBytes(GetParam().bytes);
    ASSERT_TRUE(file);
    std::vector<std::string> lines;
    std::string line;
    while (readBatchLine(file.get(), line))
        lines.push_back(line);
    EXPECT_EQ(lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineReading,
                         testing::Values(LinesCase{"", {}}, LinesCase{"a\nb\n", {"a", "b"}},
                                         LinesCase{"a\r\nb\r\n", {"a", "b"}}, LinesCase{"a\rb\r\n", {"a\rb"}},
                                         LinesCase{"a\r\r\n", {"a\r"}}, LinesCase{"\n\r\n", {"", ""}},
                                         LinesCase{"last", {"last"}}, LinesCase{"last\r", {"last\r"}},
                                         LinesCase{std::string("a\0b\n", 4), {std::string("a\0b", 3)}},
                                         LinesCase{std::string(10000, 'x') + "\ny", {std::string(10000, 'x'), "y"}}));

struct BatchCase
{
    std::string bytes;
    bool stopOnFailure;
    bool result;
    std::string out;
    std::string err;
};

class Batch : public ShellTest, public testing::WithParamInterface<BatchCase>
{
};

TEST_P(Batch, Runs)
{
    const BatchCase& c = GetParam();
    Shell& s = makeShell();
    TestStream file = streamOfBytes(c.bytes);
    CapturedOutput output =
        captureOutput([&] { EXPECT_EQ(s.runBatch(file.get(), "cmds.txt", c.stopOnFailure), c.result); });
    EXPECT_EQ(output.out, c.out);
    EXPECT_EQ(output.err, c.err);
}

const std::string kUnknownBogus = "Error: unknown command \"bogus\" (use \"help\" for list of available commands)\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, Batch,
    testing::Values(BatchCase{"", true, true, "", ""}, BatchCase{"\n  \t\n# only a comment\r\n", true, true, "", ""},
                    BatchCase{"pwd\n\n  pwd  \r\npwd", true, true, "/\n/\n/\n", ""},
                    // A long line is one command: were it cut into pieces, the later ones would be unknown commands.
                    BatchCase{"pwd " + std::string(10000, 'x') + "\npwd\n", true, true, "/\n/\n", ""},
                    // A failure stops the run, and the line after the error says where it was.
                    BatchCase{"pwd\nbogus\npwd\n", true, false, "/\n",
                              kUnknownBogus + "Warning: command at line 2 of cmds.txt failed\n"},
                    // A byte-order mark opens the first line only; later it is text of the command.
                    BatchCase{"\xef\xbb\xbfpwd\npwd\n", true, true, "/\n/\n", ""},
                    BatchCase{"pwd\n\xef\xbb\xbf"
                              "bogus\n",
                              true, false, "/\n",
                              "Error: unknown command \"\xef\xbb\xbf"
                              "bogus\" (use \"help\" for list of available commands)\n"
                              "Warning: command at line 2 of cmds.txt failed\n"},
                    BatchCase{"pwd\nbogus\npwd\n", false, false, "/\n/\n",
                              kUnknownBogus + "Warning: command at line 2 of cmds.txt failed\n"},
                    BatchCase{"\n\n\n\nbogus\n", false, false, "",
                              kUnknownBogus + "Warning: command at line 5 of cmds.txt failed\n"},
                    // "exit" stops reading; what follows it is not run.
                    BatchCase{"pwd\nexit\npwd\nbogus\n", true, true, "/\n", ""},
                    BatchCase{"bogus\nexit\nbogus\n", false, false, "",
                              kUnknownBogus + "Warning: command at line 1 of cmds.txt failed\n"},
                    // An unfinished block is reported with its first line and never run.
                    BatchCase{"pwd\n\n= [1,\n\n  2,\n", true, false, "/\n",
                              "Error: unexpected end of input in command at line 3 of cmds.txt\n"},
                    BatchCase{"orvsl {\r\n  x = \"\"\"}\r\n", false, false, "",
                              "Error: unexpected end of input in command at line 1 of cmds.txt\n"}));

TEST_F(ShellTest, FailingBlockIsReportedWithItsFirstLine)
{
    Shell& s = makeShell();
    TestStream file = streamOfBytes("pwd\n\norvsl {\n  a();\n\n  b();\n}\npwd\n");
    CapturedOutput output = captureOutput([&] { EXPECT_FALSE(s.runBatch(file.get(), "startup file", false)); });
    EXPECT_EQ(output.out, "/\n/\n");
    const std::string warning = "Warning: command at line 3 of startup file failed\n";
    ASSERT_GE(output.err.size(), warning.size());
    EXPECT_EQ(output.err.substr(output.err.size() - warning.size()), warning);
}

// Points APPDATA at a fresh folder for the duration of a test.
class StartupFile : public ShellTest
{
protected:
    void writeStartupFile(const std::string& content)
    {
        std::filesystem::create_directories(appData.userFolder());
        std::ofstream(appData.userFolder() / "orvshellrc", std::ios::binary) << content;
    }

    TemporaryAppData appData;
};

struct StartupCase
{
    std::optional<std::string> content; // none: no startup file
    bool aiFrontEnd;
    std::string out;
    std::string err;
};

class StartupRuns : public StartupFile, public testing::WithParamInterface<StartupCase>
{
};

// Whatever the file does, the session afterwards is in its home mode and not asked to exit.
TEST_P(StartupRuns, EndsInHomeMode)
{
    const StartupCase& c = GetParam();
    if (c.content)
        writeStartupFile(*c.content);
    Shell& s = makeShell(c.aiFrontEnd);
    CapturedOutput output = captureOutput([&] { s.runStartupFile(); });
    EXPECT_EQ(output.out, c.out);
    // Its messages name it by its path.
    std::string err = c.err;
    if (size_t at = err.find("{path}"); at != std::string::npos)
        err.replace(at, 6, (appData.userFolder() / "orvshellrc").string());
    EXPECT_EQ(output.err, err);
    EXPECT_EQ(s.mode(), s.homeMode());
    EXPECT_FALSE(s.exitRequested());
    EXPECT_EQ(s.exitCode(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupRuns,
    testing::Values(StartupCase{std::nullopt, true, "", ""}, StartupCase{"", false, "", ""},
                    StartupCase{"\n# only comments\n\n", true, "", ""},
                    StartupCase{"pwd\nexit\npwd\n", false, "/\n", ""},
                    // The file runs in shell mode in either front end: "pwd" is a command, not a message.
                    StartupCase{"pwd\nconsole\n", true, "/\n", ""}, StartupCase{"orvsl\n", false, "", ""},
                    // In the assistant front end "exit" only returns to its home mode: the file goes on.
                    StartupCase{"exit\n/pwd\n", true, "/\n", ""},
                    // With a code too "exit" ends only the startup file, in either front end.
                    StartupCase{"pwd\nexit 3\npwd\n", true, "/\n", ""},
                    StartupCase{"\n\n\n\nbogus\npwd\n", false, "/\n",
                                kUnknownBogus + "Warning: command at line 5 of startup file {path} failed\n"}));

} // namespace
