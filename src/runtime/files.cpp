// File, directory and environment helpers.
#include "runtime/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <sys/stat.h>

namespace {
// Reads whole files and creates directory paths through C stdio and POSIX calls, and looks up
// environment variables; failures come back as an empty optional or false.
struct FileCloser
{
    void operator()(FILE* file) const { std::fclose(file); }
};
}

std::optional<std::string> LoadFileAsUTF8String(const std::string& path)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return std::nullopt;
    std::string text;
    char block[65536];
    size_t count;
    while ((count = std::fread(block, 1, sizeof(block), file.get())) > 0)
        text.append(block, count);
    // fread returns 0 both at the end and on an error; without this check a partly read file would
    // pass as whole.
    if (std::ferror(file.get()))
        return std::nullopt;
    return text;
}

bool CreateDirectoryTree(const std::string& path, mode_t mode)
{
    if (path.empty())
        return false;
    // Starting at 1 skips a leading slash: "/a/b" makes "/a", then "/a/b" once find returns npos.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1))
    {
        std::string level = path.substr(0, slash);
        if (mkdir(level.c_str(), mode) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    // EEXIST also covers a plain file of that name, so the final path must prove to be a
    // directory.
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string GetEnvironmentVariableEx(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::optional<std::string> environmentVariable(const char* name)
{
    const char* value = std::getenv(name);
    // Building a string from a null pointer is undefined, so unset is handled first.
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}
