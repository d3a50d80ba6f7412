// SPDX-License-Identifier: Apache-2.0
// Path text in the object tree: writing locations, parsing typed paths, comparing names.
#pragma once

#include <string>
#include <vector>

#include "objects/object_info.h"

// One path component for an object name: slashes and backslashes in the name get a backslash before them.
std::string escapePathName(const std::string& name);

// The path as "cd" takes it back: "/" at the root, else "/" before each escaped name. The
// names are as the server sent them (for output meant for other programs).
std::string pathText(const ObjectPath& path);

// The location as the prompt, "pwd" and "status" show it: "/" at the root, else "/" before
// each escaped name. Control characters in the names are made harmless for the terminal.
std::string locationText(const ObjectPath& path);

struct ParsedPath
{
    bool absolute = false;
    std::vector<std::string> components; // escapes removed; never an empty one
};

// Trims, drops one pair of surrounding double quotes, then splits at unescaped slashes; a
// backslash takes the next byte literally. "." and ".." are left to resolution.
ParsedPath parsePath(const std::string& text);

// True when the texts are equal byte for byte, or equal ignoring case code point by code point
// (Unicode lower-case mapping). Bytes that are not valid UTF-8 match only themselves.
bool namesMatch(const std::string& objectName, const std::string& text);

// True when the name begins with the text, compared as namesMatch compares.
bool nameStartsWith(const std::string& objectName, const std::string& text);
