// SPDX-License-Identifier: Apache-2.0
// Paths of the files kept in the per-user folders (saved sessions, startup file, histories).
#pragma once

#include <optional>
#include <string>

// The path of a file in the per-user folder, creating the folder (mode 0700) when missing;
// nothing when no folder can be found or made.
std::optional<std::string> userFilePath(const char* fileName);

// The path of a file in the per-user state folder (what the program keeps for itself, such as
// the histories), made as above. It is the per-user folder when APPDATA names that; otherwise
// the XDG state folder. A file of that name that an older version kept in the per-user folder
// is moved over the first time.
std::optional<std::string> userStateFilePath(const char* fileName);

// Where the inputs of interactive sessions are kept: the shell's history, and the assistant's
// messages apart from it. Each is nothing when it is not to be kept in a file.
struct HistoryFiles
{
    std::optional<std::string> shell;
    std::optional<std::string> assistant;
};

// ORVANE_HISTFILE names the shell's history file (the assistant's is the same path followed by
// ".assistant", or the same path when it names a device such as /dev/null), and an empty value
// keeps no history file; without it both are in the state folder.
HistoryFiles historyFiles();
