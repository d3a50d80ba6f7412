// SPDX-License-Identifier: Apache-2.0
// Which per-user folders the environment names, that no other folder gets created, the move of
// an old history file and the choice of the history files.
#include "util/user_files.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "util/test_support.h"

namespace fs = std::filesystem;

namespace {

void writeTextFile(const fs::path& path, const std::string& text)
{
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before the next call looks at it. The parent folder must exist already; an existing file is
    // overwritten.
    std::ofstream(path) << text;
}

std::string readTextFile(const fs::path& path)
{
    std::stringstream text;
    // A file that cannot be opened reads as empty text, not as an error.
    text << std::ifstream(path).rdbuf();
    return text.str();
}

// One environment and the two paths it should lead to. For a variable, no value means it is
// removed and "" means it is set to nothing; for an expected path, no value means that no folder
// can be found.
struct FolderCase
{
    // Becomes part of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // Values; "@" at the start stands for the test's absolute temporary folder.
    std::optional<std::string> appData;
    std::optional<std::string> xdgConfigHome;
    std::optional<std::string> xdgStateHome;
    std::optional<std::string> home;
    std::optional<std::string> expected;      // the session file's path, "@" as above
    std::optional<std::string> expectedState; // the history's path
};

class UserFolder : public testing::TestWithParam<FolderCase>
{
};

std::optional<std::string> resolved(const std::optional<std::string>& value, const fs::path& root)
{
    // "@/x" becomes the root followed by "/x"; relative values such as "config" pass through
    // unchanged, which the relative-path cases depend on.
    if (value && value->starts_with("@"))
        return root.string() + value->substr(1);
    return value;
}

// The path with the platform's own separators: on Windows, '/' and '\\' are the same.
std::optional<std::string> preferred(const std::optional<std::string>& path)
{
    // A missing path stays missing, so it never compares equal to an empty one.
    if (!path)
        return path;
    return fs::path(*path).make_preferred().string();
}

TEST_P(UserFolder, FollowsTheEnvironmentAndNeverARelativeXdgPath)
{
    const FolderCase& c = GetParam();
#ifdef _WIN32
    if (!c.appData || c.appData->empty())
        GTEST_SKIP() << "the XDG folders are the POSIX systems': Windows always names APPDATA";
#endif
    // Two separate folders: the expected paths lie under the first, while the second, made the
    // current folder, would catch anything created from a relative path.
    TemporaryFolder root("orvshell-userfolder");
    TemporaryFolder workingFolder("orvshell-cwd");
    const fs::path previous = fs::current_path();
    fs::current_path(workingFolder.path());
    std::optional<std::string> path;
    std::optional<std::string> statePath;
    {
        // All four variables are set or removed in every case, so the values of whoever runs the
        // tests cannot leak in. The block restores them before the checks.
        EnvironmentScope environment({{"APPDATA", resolved(c.appData, root.path())},
                                      {"XDG_CONFIG_HOME", resolved(c.xdgConfigHome, root.path())},
                                      {"XDG_STATE_HOME", resolved(c.xdgStateHome, root.path())},
                                      {"HOME", resolved(c.home, root.path())}});
        path = userFilePath("sessions.json");
        statePath = userStateFilePath("history");
    }
    // The current folder belongs to the whole process and must be put back before `workingFolder`
    // is destroyed: Windows does not remove a folder that is in use as the current one.
    fs::current_path(previous);
    EXPECT_EQ(preferred(path), preferred(resolved(c.expected, root.path())));
    EXPECT_EQ(preferred(statePath), preferred(resolved(c.expectedState, root.path())));
    // Nothing is made under the working folder.
    EXPECT_TRUE(fs::is_empty(workingFolder.path()));
}

// An empty variable counts as unset, and a relative XDG path falls back to the folder under HOME.
// With neither an absolute XDG path nor HOME, both results are nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, UserFolder,
    testing::Values(
        FolderCase{"AppDataFirst", "@/a", "@/x", "@/s", "@/h", "@/a/orvshell/sessions.json", "@/a/orvshell/history"},
        FolderCase{"XdgHomes", std::nullopt, "@/x", "@/s", "@/h", "@/x/orvshell/sessions.json", "@/s/orvshell/history"},
        FolderCase{"EmptyXdgHomes", "", "", "", "@/h", "@/h/.config/orvshell/sessions.json",
                   "@/h/.local/state/orvshell/history"},
        FolderCase{"RelativeXdgHomes", std::nullopt, "config", "state", "@/h", "@/h/.config/orvshell/sessions.json",
                   "@/h/.local/state/orvshell/history"},
        FolderCase{"DotXdgHomes", std::nullopt, "./config", "./state", "@/h", "@/h/.config/orvshell/sessions.json",
                   "@/h/.local/state/orvshell/history"},
        FolderCase{"RelativeXdgHomesAndNoHome", std::nullopt, "config", "state", std::nullopt, std::nullopt,
                   std::nullopt}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

TEST(StateFolder, TakesOverTheHistoryOfTheConfigurationFolderOnce)
{
#ifdef _WIN32
    // Returns from the test, so nothing below runs on Windows.
    GTEST_SKIP() << "the XDG folders are the POSIX systems': Windows always names APPDATA";
#endif
    TemporaryFolder root("orvshell-statefolder");
    // With APPDATA and both XDG variables removed, the two folders come from HOME and differ,
    // which is the condition for a move.
    EnvironmentScope environment({{"APPDATA", std::nullopt},
                                  {"XDG_CONFIG_HOME", std::nullopt},
                                  {"XDG_STATE_HOME", std::nullopt},
                                  {"HOME", root.path().string()}});
    const fs::path old = root.path() / ".config/orvshell/history";
    const fs::path moved = root.path() / ".local/state/orvshell/history";
    // Only the old folder is made here; the call under test has to create the state folder itself.
    fs::create_directories(old.parent_path());
    writeTextFile(old, "pwd\n");
    EXPECT_EQ(userStateFilePath("history"), moved.string());
    EXPECT_FALSE(fs::exists(old));
    EXPECT_EQ(readTextFile(moved), "pwd\n");

    // A file that turns up in the old place later is left there.
    writeTextFile(old, "ls\n");
    // The move is skipped because the new path is taken, so both files keep their own contents.
    EXPECT_EQ(userStateFilePath("history"), moved.string());
    EXPECT_EQ(readTextFile(old), "ls\n");
    EXPECT_EQ(readTextFile(moved), "pwd\n");
}

TEST(HistoryFilesVariable, MovesBothHistoriesOrKeepsNone)
{
    TemporaryFolder root("orvshell-histfile");
    // Nothing exists at this path, so it is treated as an ordinary file name and the assistant's
    // history goes beside it.
    const std::string chosen = (root.path() / "h").string();
    struct Case
    {
        std::optional<std::string> variable;
        std::optional<std::string> shell;
        std::optional<std::string> assistant;
    };
    // Without the variable both files fall under APPDATA, which the loop points at the folder "a";
    // an empty value gives no paths at all.
    const Case cases[] = {
        {std::nullopt, (root.path() / "a/orvshell/history").string(),
         (root.path() / "a/orvshell/assistant_history").string()},
        {chosen, chosen, chosen + ".assistant"},
        {"", std::nullopt, std::nullopt},
#ifndef _WIN32 // Windows' NUL is no file that a path's status shows (and NUL.assistant is NUL too)
        // A device takes both: nothing is made beside it.
        {"/dev/null", "/dev/null", "/dev/null"},
#endif
    };
    for (const Case& c : cases)
    {
        if (!kEmptyEnvironmentValues && c.variable && c.variable->empty())
            continue; // that would be an unset variable
        // Lives for one round of the loop, so each case starts from the original environment.
        EnvironmentScope environment({{"APPDATA", (root.path() / "a").string()}, {"ORVANE_HISTFILE", c.variable}});
        const HistoryFiles files = historyFiles();
        // The variable's value is added to a failure's message, since all cases share these two
        // checks.
        EXPECT_EQ(preferred(files.shell), preferred(c.shell)) << c.variable.value_or("(unset)");
        EXPECT_EQ(preferred(files.assistant), preferred(c.assistant)) << c.variable.value_or("(unset)");
    }
}

} // namespace
