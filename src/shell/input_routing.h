// SPDX-License-Identifier: Apache-2.0
// Where one complete input goes: classification by mode and prefix.
#pragma once

#include <cstdint>
#include <string>

#include "shell/shell_mode.h"
#include "util/text.h"

enum class InputKind : uint32_t
{
    None = 0,
    Command = 1,
    AiMessage = 2,
    ConsoleCommand = 3,
    Script = 4,
};

struct ClassifiedInput
{
    InputKind kind = InputKind::None;
    std::string text;
};

// Where an input goes and which part of it travels, without copying it: multi-line assembly
// follows the code of a growing input through this instead of classifying it again and again.
struct InputRoute
{
    InputKind kind = InputKind::None;
    // The text handed over starts here; white space after it is not part of it.
    size_t textStart = 0;
    // An "=" expression, handed over as "return (" text ");" without the text's final semicolons.
    bool expression = false;
    // The code whose completeness decides whether the input may span lines: a script, or the
    // definition after "alias"; npos for everything that is complete after one line.
    size_t codeStart = std::string::npos;
};

// `text` is trimmed at least at its start.
InputRoute routeInput(ShellMode mode, const std::string& text);

// Takes the input (moved in, it is cut in place, without a copy).
ClassifiedInput classifyInput(ShellMode mode, std::string line);

// The lower-cased first word and the trimmed rest.
void splitCommandWord(const std::string& text, std::string& word, std::string& rest);
