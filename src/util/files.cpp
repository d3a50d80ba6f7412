// SPDX-License-Identifier: Apache-2.0
// File and stream helpers that are the same on every platform.
#include "util/files.h"

std::optional<std::string> readFileText(const std::string& path)
{
    FileHandle file = openFile(path, "rb");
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
