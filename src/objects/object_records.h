// SPDX-License-Identifier: Apache-2.0
// Object records read from the web API's JSON: one object, and lists of objects.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <jansson.h>

#include "objects/object_info.h"

// Reads one object: "id" and "status" by the program-wide number rule, "name" and "class" when
// they are strings, the integer elements of "parents" (other elements are skipped). Anything
// missing or of another type keeps its default; the parents list is always replaced.
void parseObjectInfo(const json_t* value, ObjectInfo& out);

// Reads a list reply: each element with a usable (non-zero) id, in order. Anything that is not
// an array gives an empty list.
void parseObjectList(const json_t* value, std::vector<ObjectInfo>& out);

// The most objects read from one list reply. A record takes several times the text of a small
// object, so a reply under the size limit could otherwise take gigabytes.
constexpr size_t kMaxListObjects = 2'000'000;

// The same rules for a list reply given as text. Children lists can be very large, so they are
// read straight from the reply's bytes into records (see the source for why this path differs).
// `text` may be grown by a few bytes of padding. False (with the reason) when the text is not a
// JSON object or array, holds more than kMaxListObjects objects, or `interrupted` (asked now
// and then, when given) says to stop.
bool parseObjectListText(std::string& text, std::vector<ObjectInfo>& out, std::string* error,
                         const std::function<bool()>& interrupted = {});
