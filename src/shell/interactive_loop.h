// SPDX-License-Identifier: Apache-2.0
// The interactive session: banner, prompts, multi-line input, Ctrl+C and Ctrl+D.
#pragma once

#include <string>

// The prompt as shown: bold cyan text and ">", or the text and "> " in plain output.
std::string decoratePrompt(const std::string& text);
