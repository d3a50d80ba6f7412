// The yes/no question read from standard input (a file in place of the terminal).
#include "terminal/questions.h"

#include <cstdio>
#include <fstream>

#include <unistd.h>

#include "util/test_support.h"

namespace {

struct YesNoCase
{
    std::string input;
    bool answer;
    std::string out; // the prompt and, at end of input, the line end
};

class YesNo : public testing::TestWithParam<YesNoCase> {};

TEST_P(YesNo, ReadsOneAnswer)
{
    TemporaryFolder folder("orvshell-questions");
    const std::string path = (folder.path() / "input").string();
    std::ofstream(path, std::ios::binary) << GetParam().input;

    // Standard input reads the file for this question, then gets its old self back.
    std::fflush(stdin);
    int saved = dup(STDIN_FILENO);
    ASSERT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);
    bool answer = false;
    CapturedOutput output = captureOutput([&] { answer = askYesNo("Shut down the server?"); });
    dup2(saved, STDIN_FILENO);
    close(saved);
    std::clearerr(stdin);

    EXPECT_EQ(answer, GetParam().answer) << GetParam().input;
    EXPECT_EQ(output.out, GetParam().out) << GetParam().input;
}

const std::string kPrompt = "Shut down the server? [yes/no]: ";

INSTANTIATE_TEST_SUITE_P(Cases, YesNo, testing::Values(
    YesNoCase{"y\n", true, kPrompt},
    YesNoCase{"Y\n", true, kPrompt},
    YesNoCase{" YES \r\n", true, kPrompt},
    YesNoCase{"yes", true, kPrompt},
    YesNoCase{"n\n", false, kPrompt},
    YesNoCase{"yep\ny\n", false, kPrompt}, // no second prompt
    YesNoCase{"\n", false, kPrompt},
    YesNoCase{"", false, kPrompt + "\n"}));

} // namespace
