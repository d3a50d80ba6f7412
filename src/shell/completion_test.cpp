// SPDX-License-Identifier: Apache-2.0
// What Tab offers at the prompt: command and alias words, alias names, and where a Tab is text.
#include "shell/completion.h"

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
