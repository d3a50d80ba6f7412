// SPDX-License-Identifier: Apache-2.0
// Files on Windows: the owner-only access list of the per-user files, replacement in one step,
// the lock, and what the paths of the system's calls make of separators and folders.
#include "util/files.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include "util/test_support.h"

namespace fs = std::filesystem;

// windows.h has a function of the same name.
using Lock = class LockFile;

namespace {

std::vector<unsigned char> currentUser()
{
    HANDLE token = nullptr;
    std::vector<unsigned char> buffer;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return buffer;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    buffer.resize(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        buffer.clear();
    CloseHandle(token);
    return buffer;
}

// The access list of a file or folder as "allow|deny SID mask flags" lines, and whether it is
// protected from what the folders above pass on.
struct AccessList
{
    bool isProtected = false;
    std::vector<std::string> entries;
};

std::string sidText(PSID sid)
{
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text))
        return "?";
    std::string result = text;
    LocalFree(text);
    return result;
}

AccessList accessList(const fs::path& path)
{
    AccessList result;
    ACL* dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS)
    {
        ADD_FAILURE() << "cannot read the access list of " << path.string();
        return result;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    result.isProtected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i)
    {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)))
            continue;
        std::ostringstream line;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE)
        {
            auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            line << "allow " << sidText(&ace->SidStart) << " " << std::hex << ace->Mask;
        }
        else
        {
            line << "type" << int(header->AceType);
        }
        line << " " << std::hex << int(header->AceFlags & ~INHERITED_ACE)
             << ((header->AceFlags & INHERITED_ACE) ? " inherited" : "");
        result.entries.push_back(line.str());
    }
    LocalFree(descriptor);
    return result;
}

std::string userOnly(int flags, bool inherited = false)
{
    std::vector<unsigned char> user = currentUser();
    std::ostringstream line;
    line << "allow " << sidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) << " " << std::hex
         << FILE_ALL_ACCESS << " " << flags << (inherited ? " inherited" : "");
    return line.str();
}

// Gives the file an access list that lets everyone read it and hands it to `ownerSid` (none:
// it stays ours).
void openToEveryone(const fs::path& path, const char* ownerSid = nullptr)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    ACL* dacl = nullptr;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    PSID owner = nullptr;
    if (ownerSid != nullptr)
    {
        ASSERT_TRUE(ConvertStringSidToSidA(ownerSid, &owner));
    }
    const DWORD what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION |
                       (owner != nullptr ? OWNER_SECURITY_INFORMATION : 0);
    const DWORD status =
        SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT, what, owner, nullptr, dacl, nullptr);
    LocalFree(owner);
    LocalFree(descriptor);
    ASSERT_EQ(status, static_cast<DWORD>(ERROR_SUCCESS)) << path.string();
}

const std::string kEveryone = "allow S-1-1-0 1f01ff 0";

// Whether the file system keeps the access lists given to its files. Wine does not: it shows
// one made from the POSIX owner and mode (the system's account, the user, everyone), so there
// only what a mode can say is checked.
bool keepsAccessLists(const fs::path& folder)
{
    const fs::path probe = folder / "probe";
    std::ofstream(probe) << "x";
    openToEveryone(probe);
    const bool kept = accessList(probe).entries == std::vector<std::string>{kEveryone};
    fs::remove(probe);
    return kept;
}

// Whether the access list lets anyone but the user and the system's own account in.
bool othersHaveAccess(const fs::path& path)
{
    std::vector<unsigned char> user = currentUser();
    const std::string mine = "allow " + sidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) + " ";
    for (const std::string& entry : accessList(path).entries)
        if (!entry.starts_with(mine) && !entry.starts_with("allow S-1-5-18 "))
            return true;
    return false;
}

TEST(OwnerOnlyAccess, TightenedFileAndFolderGrantTheUserAloneAndTheFolderPassesItOn)
{
    TemporaryFolder root("orvshell-acl");
    const fs::path folder = root.path() / "orvshell";
    const fs::path file = folder / "sessions.json";
    ASSERT_TRUE(createDirectoryTree(folder.string(), 0700));
    std::ofstream(file) << "{}";
    openToEveryone(folder);
    openToEveryone(file);
    ASSERT_TRUE(othersHaveAccess(file));

    tightenPermissions(folder.string(), 0700);
    tightenPermissions(file.string(), 0600);
    // Wine turns an access list set on an existing file into POSIX modes, and keeps others'
    // right to read there.
    if (!keepsAccessLists(root.path()))
        GTEST_SKIP() << "the file system keeps no access lists (Wine)";
    EXPECT_FALSE(othersHaveAccess(folder));
    EXPECT_FALSE(othersHaveAccess(file));
    const AccessList folderAccess = accessList(folder);
    EXPECT_TRUE(folderAccess.isProtected);
    EXPECT_EQ(folderAccess.entries, std::vector<std::string>{userOnly(OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)});
    const AccessList fileAccess = accessList(file);
    EXPECT_TRUE(fileAccess.isProtected);
    EXPECT_EQ(fileAccess.entries, std::vector<std::string>{userOnly(0)});
    // A file made in the folder later is the user's alone as well.
    std::ofstream(folder / "history") << "pwd\n";
    EXPECT_EQ(accessList(folder / "history").entries, std::vector<std::string>{userOnly(0, true)});
}

TEST(OwnerOnlyAccess, SomeoneElsesFileIsLeftAsItIs)
{
    TemporaryFolder root("orvshell-acl");
    if (!keepsAccessLists(root.path()))
        GTEST_SKIP() << "the file system keeps no owners or access lists of its own (Wine)";
    const fs::path file = root.path() / "theirs";
    std::ofstream(file) << "x";
    openToEveryone(file, "S-1-5-18"); // the system's own account
    tightenPermissions(file.string(), 0600);
    EXPECT_EQ(accessList(file).entries, std::vector<std::string>{kEveryone});
}

TEST(OwnerOnlyAccess, NewSessionFileIsTheUsersAloneBeforeItReplacesTheOldOne)
{
    TemporaryFolder root("orvshell-acl");
    const fs::path target = root.path() / "sessions.json";
    std::ofstream(target) << "old";
    openToEveryone(target);
    const std::optional<FileVersion> before = fileVersion(target.string());
    ASSERT_TRUE(before);

    TemporaryFile temporary(target.string(), ".tmp-");
    ASSERT_TRUE(temporary.isOpen());
    ASSERT_TRUE(temporary.writeAll("new", 3));
    ASSERT_TRUE(temporary.replace(target.string()));

    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
    EXPECT_FALSE(othersHaveAccess(target));
    if (keepsAccessLists(root.path()))
    {
        EXPECT_EQ(accessList(target).entries, std::vector<std::string>{userOnly(0)});
    }
    // A replaced file is a new file; nothing is left beside it.
    EXPECT_NE(fileVersion(target.string()), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

TEST(Replace, FailedReplacementLeavesNoTemporaryFileAndTheTargetAsItWas)
{
    TemporaryFolder root("orvshell-replace");
    const fs::path target = root.path() / "sessions.json";
    fs::create_directory(target); // a folder cannot be replaced by a file
    {
        TemporaryFile temporary(target.string(), ".tmp-");
        ASSERT_TRUE(temporary.writeAll("new", 3));
        EXPECT_FALSE(temporary.replace(target.string()));
    }
    {
        TemporaryFile discarded(target.string(), ".tmp-");
        ASSERT_TRUE(discarded.isOpen());
    }
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

TEST(Lock, ExcludesEveryOtherHandleUntilItGoes)
{
    TemporaryFolder root("orvshell-lock");
    const std::string path = (root.path() / "sessions.json.lock").string();
    auto first = std::make_unique<Lock>(path);
    Lock second(path);
    ASSERT_TRUE(first->isOpen());
    ASSERT_TRUE(second.isOpen());
    EXPECT_EQ(first->tryLock(), LockFile::Attempt::Locked);
    EXPECT_EQ(second.tryLock(), LockFile::Attempt::Busy);
    first.reset();
    EXPECT_EQ(second.tryLock(), LockFile::Attempt::Locked);
    EXPECT_FALSE(othersHaveAccess(path));

    Lock nowhere((root.path() / "missing" / "x.lock").string());
    EXPECT_FALSE(nowhere.isOpen());
    EXPECT_EQ(nowhere.tryLock(), LockFile::Attempt::Failed);
}

TEST(Paths, FoldersAreMadeAndFoundWithEitherSeparator)
{
    TemporaryFolder root("orvshell-paths");
    const std::string base = root.path().string();
    EXPECT_TRUE(createDirectoryTree(base + "\\a/b\\c", 0700));
    EXPECT_TRUE(fs::is_directory(root.path() / "a" / "b" / "c"));
    std::ofstream(root.path() / "a" / "file") << "x";
    EXPECT_FALSE(createDirectoryTree(base + "/a/file/d", 0700));

    // A folder opened as a file says what it is, as on POSIX systems.
    errno = 0;
    EXPECT_FALSE(openFile(base + "/a", "rb"));
    EXPECT_EQ(errno, EISDIR);
    std::string text;
    int error = 0;
    EXPECT_EQ(readRegularFile(base + "\\a", 100, text, error), RegularFileRead::Unreadable);
    EXPECT_EQ(error, EISDIR);

    EXPECT_TRUE(pathMayExist(base + "/a/file"));
    EXPECT_FALSE(pathMayExist(base + "/a/none"));
    EXPECT_FALSE(pathMayExist(base + "/none/none"));
}

TEST(Paths, FilesStartingWithAPrefixGoFoldersAndOthersStay)
{
    TemporaryFolder root("orvshell-paths");
    for (const char* name : {"sessions.json.tmp-Ab12", "sessions.json.tmp-", "sessions.json", "other"})
        std::ofstream(root.path() / name) << "x";
    fs::create_directory(root.path() / "sessions.json.tmp-folder");
    removeFilesStartingWith(root.path().string() + "/sessions.json.tmp-");
    std::set<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(root.path()))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"sessions.json", "other", "sessions.json.tmp-folder"}));
}

} // namespace
