// SPDX-License-Identifier: Apache-2.0
// Paths of the files kept in the per-user folder (saved sessions, startup file, history).
#include "util/user_files.h"

#include "util/environment.h"
#include "util/files.h"

namespace {

std::optional<std::string> userFolder()
{
    // APPDATA first, so that one variable moves everything (the tests rely on it);
    // then the usual XDG places.
    if (std::optional<std::string> base = nonEmptyEnvironmentVariable("APPDATA"))
        return *base + kPathSeparator + "orvshell";
    // A relative XDG path is invalid and ignored, as the XDG rules say: it would put the folder
    // under whatever the current folder happens to be.
    if (std::optional<std::string> base = nonEmptyEnvironmentVariable("XDG_CONFIG_HOME"); base && base->front() == '/')
        return *base + "/orvshell";
    if (std::optional<std::string> home = nonEmptyEnvironmentVariable("HOME"))
        return *home + "/.config/orvshell";
    return std::nullopt;
}

} // namespace

std::optional<std::string> userFilePath(const char* fileName)
{
    std::optional<std::string> folder = userFolder();
    if (!folder || !createDirectoryTree(*folder, 0700))
        return std::nullopt;
    // It holds the session tokens and the history: for its owner's eyes only.
    tightenPermissions(*folder, 0700);
    return *folder + kPathSeparator + fileName;
}
