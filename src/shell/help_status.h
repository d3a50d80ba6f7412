// SPDX-License-Identifier: Apache-2.0
// The "help" and "status" reports, each composed as one text.
#pragma once

#include <cstdint>
#include <string>

#include "objects/object_info.h"
#include "shell/shell.h"

// One row: the command as typed (with `prefix`) in cyan, then its description from column 39.
void appendHelpRow(std::string& text, const char* name, const char* arguments, const char* description,
                   const char* prefix);

// The help of a mode: its commands from the command table, then how input is routed.
std::string helpText(ShellMode mode);

struct StatusReport
{
    std::string server;
    ShellMode mode = ShellMode::Shell;
    ObjectPath location;
    uint32_t chatId = 0;
    uint32_t incidentId = 0;
    bool consoleOpen = false;
    std::string user; // empty: not known, and not shown
};

std::string statusText(const StatusReport& report);
