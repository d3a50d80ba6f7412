// The text form of a location in the object tree.
#pragma once

#include <string>

#include "objects/object_info.h"

// One path component for an object name: slashes and backslashes in the name get a backslash before them.
std::string escapePathName(const std::string& name);

// The location as the prompt, "pwd" and "status" show it: "/" at the root, else "/" before
// each escaped name.
std::string locationText(const ObjectPath& path);
