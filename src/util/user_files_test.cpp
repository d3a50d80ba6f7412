// SPDX-License-Identifier: Apache-2.0
// Which per-user folder the environment names, and that no other folder gets created.
#include "util/user_files.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "util/test_support.h"

namespace fs = std::filesystem;

namespace {

// Sets (or, for nullopt, unsets) variables while it lives; restores them afterwards.
class EnvironmentScope
{
public:
    explicit EnvironmentScope(const std::map<std::string, std::optional<std::string>>& values)
    {
        for (const auto& [name, value] : values)
        {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
            set(name, value);
        }
    }
    ~EnvironmentScope()
    {
        for (const auto& [name, value] : m_saved)
            set(name, value);
    }
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

private:
    static void set(const std::string& name, const std::optional<std::string>& value)
    {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> m_saved;
};

struct FolderCase
{
    const char* name;
    // Values; "@" at the start stands for the test's absolute temporary folder.
    std::optional<std::string> appData;
    std::optional<std::string> xdgConfigHome;
    std::optional<std::string> home;
    std::optional<std::string> expected; // the file's path, "@" as above
};

class UserFolder : public testing::TestWithParam<FolderCase>
{
};

std::optional<std::string> resolved(const std::optional<std::string>& value, const fs::path& root)
{
    if (value && value->starts_with("@"))
        return root.string() + value->substr(1);
    return value;
}

TEST_P(UserFolder, FollowsTheEnvironmentAndNeverARelativeXdgPath)
{
    const FolderCase& c = GetParam();
    TemporaryFolder root("orvshell-userfolder");
    TemporaryFolder workingFolder("orvshell-cwd");
    const fs::path previous = fs::current_path();
    fs::current_path(workingFolder.path());
    std::optional<std::string> path;
    {
        EnvironmentScope environment({{"APPDATA", resolved(c.appData, root.path())},
                                      {"XDG_CONFIG_HOME", resolved(c.xdgConfigHome, root.path())},
                                      {"HOME", resolved(c.home, root.path())}});
        path = userFilePath("sessions.json");
    }
    fs::current_path(previous);
    EXPECT_EQ(path, resolved(c.expected, root.path()));
    // Nothing is made under the working folder.
    EXPECT_TRUE(fs::is_empty(workingFolder.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserFolder,
    testing::Values(
        FolderCase{"AppDataFirst", "@/a", "@/x", "@/h", "@/a/orvshell/sessions.json"},
        FolderCase{"XdgConfigHome", std::nullopt, "@/x", "@/h", "@/x/orvshell/sessions.json"},
        FolderCase{"EmptyXdgConfigHome", "", "", "@/h", "@/h/.config/orvshell/sessions.json"},
        FolderCase{"RelativeXdgConfigHome", std::nullopt, "config", "@/h", "@/h/.config/orvshell/sessions.json"},
        FolderCase{"DotXdgConfigHome", std::nullopt, "./config", "@/h", "@/h/.config/orvshell/sessions.json"},
        FolderCase{"RelativeXdgConfigHomeAndNoHome", std::nullopt, "config", std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

} // namespace
