// SPDX-License-Identifier: Apache-2.0
// Tab completion at the prompt: command and mode words, and what a command's argument can be.
// The completion itself is Shell::completeInput; this holds its helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Keeps the names that begin with `typed` (ignoring ASCII case, as names are matched), sorted
// the same way, without repeats.
void keepMatching(std::vector<std::string>& names, std::string_view typed);
