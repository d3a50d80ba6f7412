// SPDX-License-Identifier: Apache-2.0
// Picking a folder's children by a name typed at the prompt: the one rule path resolution and
// Tab completion share.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "objects/children_cache.h"
#include "objects/object_info.h"

struct ChildLookup
{
    const ObjectInfo* found = nullptr; // the child the name picks, or null
    // When none is picked: every child that matches ignoring case, in list order (empty: no
    // child has the name; more than one: the name is ambiguous).
    std::vector<const ObjectInfo*> candidates;
};

// The one child named exactly so; else the one child whose name matches ignoring case (see
// namesMatch). `name` has its escapes removed already.
ChildLookup findChild(const ChildrenList& children, const std::string& name);

// The typed segment as a name: a backslash takes the next byte literally; a last one stays.
std::string unescapeSegment(std::string_view segment);

// Where the name being typed begins in path text: after the last slash that no backslash takes.
size_t lastSegmentStart(std::string_view path);

// The children whose names begin with the segment as typed (a backslash takes the next byte
// literally), ignoring case as nameStartsWith does, in list order.
std::vector<const ObjectInfo*> childrenStartingWith(const ChildrenList& children, std::string_view typedSegment);
