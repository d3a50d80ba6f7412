// SPDX-License-Identifier: Apache-2.0
// File, stream and directory helpers.
#include "util/files.h"

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

std::optional<std::string> readFileText(const std::string& path)
{
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file)
        return std::nullopt;
    std::string text = readWholeStream(file.get());
    if (std::ferror(file.get()))
        return std::nullopt;
    return text;
}

std::string readWholeStream(FILE* stream)
{
    std::string text;
    char block[65536];
    size_t count;
    while ((count = std::fread(block, 1, sizeof(block), stream)) > 0)
        text.append(block, count);
    return text;
}

bool readStreamLine(FILE* stream, std::string& line)
{
    char* raw = nullptr;
    size_t capacity = 0;
    ssize_t length = getline(&raw, &capacity, stream);
    std::unique_ptr<char, decltype(&std::free)> buffer(raw, &std::free);
    if (length < 0)
        return false;
    line.assign(raw, static_cast<size_t>(length));
    return true;
}

bool createDirectoryTree(const std::string& path, mode_t mode)
{
    if (path.empty())
        return false;
    for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1))
    {
        std::string level = path.substr(0, slash);
        if (mkdir(level.c_str(), mode) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void tightenPermissions(const std::string& path, mode_t allowed)
{
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || info.st_uid != geteuid() ||
        !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))
        return;
    mode_t mode = info.st_mode & 07777;
    if ((mode & ~allowed) != 0)
        chmod(path.c_str(), mode & allowed);
}
