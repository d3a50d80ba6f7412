// SPDX-License-Identifier: Apache-2.0
// Paths of the files kept in the per-user folders (saved sessions, startup file, histories).
#include "util/user_files.h"

#include <filesystem>
#include <system_error>

#include "util/environment.h"
#include "util/files.h"

namespace fs = std::filesystem;

namespace {

// A folder named by an XDG variable; a relative path is invalid and ignored, as the XDG rules
// say: it would put the folder under whatever the current folder happens to be.
std::optional<std::string> xdgFolder(const char* variable, const char* underHome)
{
    if (std::optional<std::string> base = nonEmptyEnvironmentVariable(variable); base && base->front() == '/')
        return *base + "/orvshell";
    if (std::optional<std::string> home = nonEmptyEnvironmentVariable("HOME"))
        return *home + "/" + underHome + "/orvshell";
    return std::nullopt;
}

std::optional<std::string> appDataFolder()
{
    if (std::optional<std::string> base = nonEmptyEnvironmentVariable("APPDATA"))
        return *base + kPathSeparator + "orvshell";
    return std::nullopt;
}

// APPDATA first, so that one variable moves everything (the tests rely on it); then the usual
// XDG places.
std::optional<std::string> userFolder()
{
    if (std::optional<std::string> folder = appDataFolder())
        return folder;
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::string> stateFolder()
{
    if (std::optional<std::string> folder = appDataFolder())
        return folder;
    return xdgFolder("XDG_STATE_HOME", ".local/state");
}

// It holds the session tokens and the histories: for its owner's eyes only.
bool preparePrivateFolder(const std::string& folder)
{
    if (!createDirectoryTree(folder, 0700))
        return false;
    tightenPermissions(folder, 0700);
    return true;
}

// Moves a regular file to a path where nothing is yet; a file left behind where the move fails
// half-way is kept (the history is only a convenience, never worth losing what is there).
void moveOnce(const std::string& from, const std::string& to)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(from, error)) || fs::exists(fs::symlink_status(to, error)))
        return;
    fs::rename(from, to, error);
    if (!error)
        return;
    // Another file system: copy, then remove the old file once the copy is whole.
    if (fs::copy_file(from, to, fs::copy_options::none, error) && !error)
    {
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, error);
        fs::remove(from, error);
    }
}

} // namespace

std::optional<std::string> userFilePath(const char* fileName)
{
    std::optional<std::string> folder = userFolder();
    if (!folder || !preparePrivateFolder(*folder))
        return std::nullopt;
    return *folder + kPathSeparator + fileName;
}

std::optional<std::string> userStateFilePath(const char* fileName)
{
    std::optional<std::string> folder = stateFolder();
    if (!folder || !preparePrivateFolder(*folder))
        return std::nullopt;
    std::string path = *folder + kPathSeparator + fileName;
    if (std::optional<std::string> oldFolder = userFolder(); oldFolder && *oldFolder != *folder)
        moveOnce(*oldFolder + kPathSeparator + fileName, path);
    return path;
}

HistoryFiles historyFiles()
{
    std::optional<std::string> chosen = environmentVariable("ORVANE_HISTFILE");
    if (!chosen)
        return {userStateFilePath("history"), userStateFilePath("assistant_history")};
    if (chosen->empty())
        return {};
    std::error_code error;
    const fs::file_status status = fs::status(*chosen, error);
    // "/dev/null" takes both; a file of another name beside it would land in /dev.
    if (fs::exists(status) && !fs::is_regular_file(status))
        return {*chosen, *chosen};
    return {*chosen, *chosen + ".assistant"};
}
