// SPDX-License-Identifier: Apache-2.0
// Environment variables.
#pragma once

#include <optional>
#include <string>

// The variable's value, or nothing when it is not set (an empty value is a value).
std::optional<std::string> environmentVariable(const char* name);

// The variable's value when it is set and not empty.
std::optional<std::string> nonEmptyEnvironmentVariable(const char* name);
