// SPDX-License-Identifier: Apache-2.0
// Built-in commands: the look-up in the command table.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

// The built-in command named `word` (lower case) that applies in `mode`, or null.
const CommandSpec* findCommand(std::string_view word, ShellMode mode);

// The text after the command word is code (all of it, or after an alias name), whose open
// brackets make the input span lines.
bool takesCode(const CommandSpec& command);

// True when the name is a built-in command in every mode (such names cannot become aliases).
bool isBuiltinCommandName(std::string_view name);

// The code of "exit N": decimal digits only, 0 to 255; nothing for anything else.
std::optional<int> parseExitCode(std::string_view text);
