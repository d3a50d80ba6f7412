// The "help" and "status" reports.
#pragma once

#include <cstddef>
#include <string>

#include "shell/command_dispatch.h"

// One row per entry: the command as typed (with `prefix`) in cyan, then its description from column 39.
void appendHelpRows(std::string& text, const CommandHelp* table, size_t count, const char* prefix);
