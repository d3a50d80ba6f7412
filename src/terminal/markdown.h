// SPDX-License-Identifier: Apache-2.0
// Markdown answers of the assistant, rendered for the terminal or as plain text.
#pragma once

#include <string>
#include <string_view>

// Renders Markdown (GitHub dialect, raw HTML shown as text) for a terminal `width` columns wide
// (80 when width <= 0): styles as SGR escape sequences, paragraphs, headings and table cells
// wrapped to the width, tables aligned in columns, links followed by their target. The text is
// untrusted: control characters and invalid UTF-8 become U+FFFD, so no escape byte of the input
// reaches the output, and bidirectional and zero-width characters are shown by name
// ("<U+202E>"). Lines are joined with "\n", with none after the last. False when the parser
// fails (out of memory); `out` is then left empty.
bool markdownToTerminal(std::string_view markdown, int width, std::string* out);

// The same structure as markdownToTerminal without any escape sequence: no Markdown markup,
// lists with "-" and numbers, quotes with "| ", tables with "|" and "-+-" rules.
bool markdownToPlainText(std::string_view markdown, int width, std::string* out);
