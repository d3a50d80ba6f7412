// SPDX-License-Identifier: Apache-2.0
// Tightening the POSIX permissions of the per-user files: only ours, only what is too open
// (Windows: access lists, in files_windows_test.cpp).
#include "util/files.h"

#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "util/test_support.h"

namespace {

// Runs tightenPermissions on real files and folders inside a temporary folder, then reads the mode
// back with stat. Each table row gives the kind of item, its mode before, whether it stays ours,
// the allowed mask and the mode expected after; the name only labels the case. A separate test
// covers a symbolic link, whose target must keep its mode.
struct TightenCase
{
    const char* name;
    bool folder;
    mode_t before;
    bool ours;
    mode_t allowed;
    mode_t after;
};

class TightenPermissions : public testing::TestWithParam<TightenCase>
{
};

TEST_P(TightenPermissions, TakesAwayOnlyWhatIsNotAllowed)
{
    const TightenCase& c = GetParam();
    TemporaryFolder root("orvshell-files");
    std::string path = (root.path() / "item").string();
    // A failed open hands -1 to close, which fails too, so one assertion covers both calls.
    ASSERT_EQ(c.folder ? mkdir(path.c_str(), 0700) : close(open(path.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
    // The umask filters the mode given at creation (022 turns 0666 into 0644), so the starting
    // mode is set by chmod.
    ASSERT_EQ(chmod(path.c_str(), c.before), 0);
    if (!c.ours)
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "giving a file away needs root";
        // With effective uid 0, a different owner id makes tightenPermissions return before its
        // chmod.
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    tightenPermissions(path, c.allowed);
    struct stat info
    {
    };
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.after);
}

// The setgid row loses more than the group and other bits: 02775 & 0700 is 0700. In the read-only
// row 0400 & ~0600 is 0, so nothing is changed and no write bit is added.
INSTANTIATE_TEST_SUITE_P(Cases, TightenPermissions,
                         testing::Values(TightenCase{"OpenFile", false, 0644, true, 0600, 0600},
                                         TightenCase{"WorldWritableFile", false, 0666, true, 0600, 0600},
                                         TightenCase{"PrivateFileStays", false, 0600, true, 0600, 0600},
                                         TightenCase{"ReadOnlyFileStaysReadOnly", false, 0400, true, 0600, 0400},
                                         TightenCase{"OpenFolder", true, 0755, true, 0700, 0700},
                                         TightenCase{"SetgidFolder", true, 02775, true, 0700, 0700},
                                         TightenCase{"SomeoneElsesFile", false, 0644, false, 0600, 0644},
                                         TightenCase{"SomeoneElsesFolder", true, 0755, false, 0700, 0755}),
                         [](const testing::TestParamInfo<TightenCase>& info) { return info.param.name; });

TEST(TightenPermissionsLink, LeavesTheLinkedFileAlone)
{
    TemporaryFolder root("orvshell-files");
    std::string target = (root.path() / "target").string();
    std::string link = (root.path() / "link").string();
    ASSERT_EQ(close(open(target.c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    ASSERT_EQ(chmod(target.c_str(), 0644), 0);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // The link is neither a regular file nor a folder to lstat, so the call returns early; a chmod
    // here would reach the target and leave it at 0600.
    tightenPermissions(link, 0600);
    struct stat info
    {
    };
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
}

} // namespace
