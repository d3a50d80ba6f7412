// File, directory and environment helpers.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

// The whole file as text, or nothing when it cannot be read.
std::optional<std::string> LoadFileAsUTF8String(const std::string& path);

// Creates every missing level of a directory path with the given mode; true when it exists afterwards.
bool CreateDirectoryTree(const std::string& path, mode_t mode);

// The variable's value; empty when it is not set.
std::string GetEnvironmentVariableEx(const char* name);

// The variable's value, or nothing when it is not set (an empty value is a value).
std::optional<std::string> environmentVariable(const char* name);
