// SPDX-License-Identifier: Apache-2.0
// How a script's error and result read at the terminal.
#pragma once

#include <string>

#include <jansson.h>

// One error line (without "Error: "): 'alias "NAME": ' when an alias ran, the text, then
// " (line N)" and ": " with the diagnostic's message when it has one. A diagnostic holding an
// "error" object is read through it. Server text is made harmless for the terminal.
std::string formatScriptError(const char* aliasName, const std::string& text, const json_t* diagnostic);

// A result value as printed: nothing for none or null, a string's text, any other value as
// JSON indented by 2; each followed by a line feed.
std::string formatScriptResult(const json_t* value);
