// SPDX-License-Identifier: Apache-2.0
// Argument splitting of built-in commands.
#pragma once

#include <string>
#include <vector>

// Splits an argument text at white space, honouring quotes and backslashes; false when a quote stays open.
bool splitArguments(const std::string& text, std::vector<std::string>& args);
