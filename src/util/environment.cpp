// SPDX-License-Identifier: Apache-2.0
// Environment variables.
#include "util/environment.h"

#include <cstdlib>

// Both lookups copy getenv's text into a string of their own, so the result stays valid when the
// environment changes later; null becomes nullopt before a string is built.
std::optional<std::string> environmentVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> nonEmptyEnvironmentVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}
