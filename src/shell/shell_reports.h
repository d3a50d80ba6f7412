// SPDX-License-Identifier: Apache-2.0
// The rows of the shell's reports for the data formats (JSON lines, tab-separated values).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "objects/children_cache.h"
#include "objects/object_info.h"
#include "shell/report_writer.h"
#include "shell/shell_mode.h"

// Objects with where they are: id, name, class, status (number and name), and the path as
// "cd" takes it. `paths` holds one path for each object.
Report objectsReport(std::span<const ObjectInfo> objects, std::span<const ObjectPath> paths);

// The children of the object at `parent`, each with its path below it.
Report childrenReport(const ChildrenList& children, const ObjectPath& parent);

// "path" and "id" (0 at the root).
Report locationReport(const ObjectPath& location);

struct StatusFacts
{
    std::string server;
    std::string user; // empty: not known
    ShellMode mode = ShellMode::Shell;
    ObjectPath location;
    uint32_t chatId = 0;
    uint32_t incidentId = 0;
    bool consoleOpen = false;
    int64_t sessionAge = -1; // seconds; negative: not known
};

Report statusReport(const StatusFacts& facts);

// A script's result: the value as the server wrote it (`jsonText`, one line) with its plain
// form for a table (a string's text, nothing for null).
Report resultReport(const std::string& jsonText, std::string plain);

// The assistant's answer, its Markdown text whole: "answer".
Report answerReport(const std::string& answer);

// Text with no rows of its own, one row "text" per line.
Report textLinesReport(const std::string& text);
