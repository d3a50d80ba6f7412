// SPDX-License-Identifier: Apache-2.0
// File, stream and directory helpers.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

struct FileCloser
{
    void operator()(FILE* file) const { std::fclose(file); }
};
// An open stdio file, closed when the handle goes.
using FileHandle = std::unique_ptr<FILE, FileCloser>;

// The whole file as text, or nothing when it cannot be read.
std::optional<std::string> readFileText(const std::string& path);

// Everything left in the stream, read in blocks until its end.
std::string readWholeStream(FILE* stream);

// One line of any length, line end included; false at the end of the stream or on an error.
bool readStreamLine(FILE* stream, std::string& line);

// Creates every missing level of a directory path with the given mode; true when it exists afterwards.
bool createDirectoryTree(const std::string& path, mode_t mode);

// Takes away every permission bit outside `allowed` (0600 for a private file, 0700 for a private
// folder) from a file or folder that the program's user owns; others' files and symbolic links
// are left alone. Files made by older versions, or by hand, may be readable by everyone.
void tightenPermissions(const std::string& path, mode_t allowed);
