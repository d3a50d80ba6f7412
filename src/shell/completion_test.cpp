// SPDX-License-Identifier: Apache-2.0
// What Tab offers at the prompt: command and alias words, alias names, and where a Tab is text.
#include "shell/completion.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "shell/shell_test_support.h"

namespace {

struct CompletionCase
{
    ShellMode mode;
    std::string line;                                   // up to the cursor
    std::optional<std::vector<std::string>> candidates; // nothing: Tab is text
    size_t start = 0;
};

void PrintTo(const CompletionCase& c, std::ostream* out)
{
    *out << modeName(c.mode) << " \"" << c.line << '"';
}

class CompletionOffer : public ShellTest, public testing::WithParamInterface<CompletionCase>
{
};

TEST_P(CompletionOffer, OffersTheWordsThatFit)
{
    const CompletionCase& c = GetParam();
    Shell& s = makeShell();
    // A user alias beside the four defaults.
    captureOutput([&] { ASSERT_TRUE(s.execute("alias dump = println(1);")); });
    enterMode(s, c.mode);
    std::optional<Completion> offered = s.completeInput(c.line);
    ASSERT_EQ(offered.has_value(), c.candidates.has_value());
    if (!offered)
        return;
    EXPECT_EQ(offered->candidates, *c.candidates);
    EXPECT_EQ(offered->start, c.start);
    EXPECT_TRUE(offered->appendSpace);
}

using Words = std::vector<std::string>;
constexpr ShellMode kShell = ShellMode::Shell;
constexpr ShellMode kAi = ShellMode::Ai;

INSTANTIATE_TEST_SUITE_P(
    Cases, CompletionOffer,
    testing::Values(CompletionCase{kShell, "pw", Words{"pwd"}, 0},
                    CompletionCase{kShell, "  PW", Words{"pwd"}, 2}, // any case, after leading blanks
                    CompletionCase{kShell, "c", Words{"cd", "con", "console"}, 0},
                    CompletionCase{kShell, "cl", Words{}, 0}, // "clear" is the assistant's own
                    CompletionCase{kAi, "/cl", Words{"clear"}, 1},
                    CompletionCase{kShell, "d", Words{"dci", "dump"}, 0}, // alias names, default and user
                    CompletionCase{kShell, "i", Words{"info", "interfaces"}, 0},
                    CompletionCase{kShell, "alias ", Words{"alarms", "dci", "dump", "info", "interfaces"}, 6},
                    CompletionCase{kShell, "unalias du", Words{"dump"}, 8},
                    CompletionCase{kShell, "pwd x", Words{}, 4}, // nothing to offer: the bell
                    // Text: messages, console commands, code, comments, and anything outside shell mode
                    // that is not a "/" command.
                    CompletionCase{kShell, "alias x = 1 +", std::nullopt},
                    CompletionCase{kShell, "alias x {", std::nullopt},
                    CompletionCase{kShell, "ai hello ", std::nullopt},
                    CompletionCase{kShell, "console sh", std::nullopt},
                    CompletionCase{kShell, "orvsl x = ", std::nullopt}, CompletionCase{kShell, "= 1 + ", std::nullopt},
                    CompletionCase{kShell, "# note", std::nullopt}, CompletionCase{kAi, "tell me ", std::nullopt},
                    CompletionCase{ShellMode::Console, "show ", std::nullopt},
                    CompletionCase{ShellMode::Orvsl, "  x = ", std::nullopt},
                    CompletionCase{ShellMode::Orvsl, "/ex", Words{"exit"}, 1}));

TEST(KeepMatching, SortsIgnoringCaseAndDropsRepeats)
{
    std::vector<std::string> names{"dci", "Info", "alarms", "dci", "info", "Dump", "x"};
    keepMatching(names, "");
    EXPECT_EQ(names, (std::vector<std::string>{"alarms", "dci", "Dump", "Info", "info", "x"}));
    keepMatching(names, "I");
    EXPECT_EQ(names, (std::vector<std::string>{"Info", "info"}));
}

} // namespace

// A Tab loads every children list its path needs, one request each, all within one time limit
// and without renewing the session; the lists then serve the following Tabs.
class PathCompletion : public ShellTest
{
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        api.on("GET", "/v1/objects", 200, R"([{"id": 2, "name": "Infrastructure Services", "parents": []}])");
        api.on("GET", "/v1/objects?parent=2", 200, R"([{"id": 9, "name": "Europe", "parents": [2]}])");
        api.on("GET", "/v1/objects?parent=9", 200,
               R"([{"id": 72, "name": "Paris/Nord", "parents": [9]}, {"id": 10, "name": "Zürich", "parents": [9]}])");
    }

    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const ScriptedWebApi::Sent& sent : api.sent)
            out.push_back(sent.path);
        return out;
    }
};

TEST_F(PathCompletion, OneTabLoadsEveryLevelWithinOneLimit)
{
    Shell& s = makeShell();
    const std::string line = "cd /Infrastructure Services/Europe/Par";
    std::optional<Completion> offered = s.completeInput(line);
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->candidates, std::vector<std::string>{"Paris\\/Nord/"});
    EXPECT_EQ(offered->start, line.size() - 3);
    EXPECT_EQ(offered->note, "");
    EXPECT_EQ(paths(), (std::vector<std::string>{"/v1/objects", "/v1/objects?parent=2", "/v1/objects?parent=9"}));
    // Each request gets what is left of the one limit.
    std::chrono::milliseconds before{1000};
    for (const ScriptedWebApi::Sent& sent : api.sent)
    {
        EXPECT_FALSE(sent.options.renewSession);
        EXPECT_GT(sent.options.timeout.count(), 0);
        EXPECT_LE(sent.options.timeout, before);
        before = sent.options.timeout;
    }
    offered = s.completeInput("cd /Infrastructure Services/Europe/z");
    ASSERT_TRUE(offered);
    EXPECT_EQ(offered->candidates, std::vector<std::string>{"Zürich/"});
    EXPECT_EQ(api.sent.size(), 3u);
}

TEST_F(PathCompletion, AFailedLevelEndsTheTabQuietly)
{
    api.rows.insert(api.rows.begin(), ScriptedWebApi::Row{"GET", "/v1/objects?parent=2", std::nullopt, 403,
                                                          R"({"reason": "Access denied"})", 0});
    Shell& s = makeShell();
    std::optional<Completion> offered = s.completeInput("cd /Infrastructure Services/Europe/Par");
    ASSERT_TRUE(offered);
    EXPECT_TRUE(offered->candidates.empty());
    EXPECT_EQ(offered->note, ""); // refused, not slow: only the bell
    EXPECT_EQ(paths(), (std::vector<std::string>{"/v1/objects", "/v1/objects?parent=2"}));
}
