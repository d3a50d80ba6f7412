// SPDX-License-Identifier: Apache-2.0
// Paths of the files kept in the per-user folder (saved sessions, startup file, history).
#pragma once

#include <optional>
#include <string>

// The path of a file in the per-user folder, creating the folder (mode 0700) when missing;
// nothing when no folder can be found or made.
std::optional<std::string> userFilePath(const char* fileName);
