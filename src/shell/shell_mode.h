// SPDX-License-Identifier: Apache-2.0
// Where plain input goes: the shell's modes.
#pragma once

#include <cstdint>

enum class ShellMode : uint32_t
{
    Shell = 0,
    Ai = 1,
    Console = 2,
    Orvsl = 3,
};

// "shell", "ai", "console" or "orvsl".
const char* modeName(ShellMode mode);
