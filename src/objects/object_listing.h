// SPDX-License-Identifier: Apache-2.0
// The children listing of "ls": identifier, class, coloured status and name, one line each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objects/children_cache.h"
#include "objects/object_info.h"

struct StatusDisplay
{
    const char* name;
    const char* colour; // SGR parameters
};

// Codes 0 to 8 have names; every other code is "Unknown" in grey.
StatusDisplay statusDisplay(int32_t status);

// The whole listing as one text, in name order; empty for no children. Colours follow the
// program's plain-output switch; server text is made harmless for the terminal.
std::string listingText(const ChildrenList& children);
