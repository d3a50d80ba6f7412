// SPDX-License-Identifier: Apache-2.0
// JSON as text: string literals for output meant for other programs, and values taken from a
// message exactly as the server wrote them (numbers are never re-read through a double).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <jansson.h>

// Appends `text` as a JSON string literal, quotes included. Controls, DEL, the C1 controls
// and the hidden format characters are written as \u escapes, so the line stays one line and
// harmless at a terminal; bytes that are not UTF-8 become U+FFFD.
void appendJsonOutputString(std::string& out, std::string_view text);

// The text of the value of member `key` in the JSON object text `objectText`, as written there
// (the last one when the key is repeated, as the parser keeps it). Nothing when the text is not
// an object, has no such member, or names it only with escapes. The text must be valid JSON.
std::optional<std::string_view> jsonMemberText(std::string_view objectText, std::string_view key);

// Valid JSON text without the white space between its tokens: one line, with every string and
// number exactly as written.
std::string compactJsonText(std::string_view text);

// Parses a message or reply (NUL allowed in strings). An integer beyond 64 bits, which the
// parser refuses, is read as a real instead of failing the whole message. Null when the text
// is not JSON.
json_t* parseJsonText(std::string_view text);
