// Paths of the files kept in the per-user folder (saved sessions, startup file, history).
#include "runtime/user_files.h"

#include "runtime/files.h"

namespace {

std::optional<std::string> userFolder()
{
    // APPDATA first, so that one variable moves everything (the tests rely on it);
    // then the usual XDG places.
    std::string base = GetEnvironmentVariableEx("APPDATA");
    if (base.empty())
        base = GetEnvironmentVariableEx("XDG_CONFIG_HOME");
    if (base.empty())
    {
        std::string home = GetEnvironmentVariableEx("HOME");
        if (home.empty())
            return std::nullopt;
        base = home + "/.config";
    }
    return base + "/orvshell";
}

} // namespace

std::optional<std::string> userFilePath(const char* fileName)
{
    std::optional<std::string> folder = userFolder();
    if (!folder || !CreateDirectoryTree(*folder, 0700))
        return std::nullopt;
    return *folder + "/" + fileName;
}
