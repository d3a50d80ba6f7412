// The text form of a location in the object tree.
#pragma once

#include <string>

// One path component for an object name: slashes and backslashes in the name get a backslash before them.
std::string escapePathName(const std::string& name);
