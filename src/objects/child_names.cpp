// SPDX-License-Identifier: Apache-2.0
// Picking a folder's children by a typed name, for resolution and completion alike.
#include "objects/child_names.h"

#include "objects/object_path.h"

// Turns typed path segments into entries of a ChildrenList. A backslash makes the next character
// literal, so "a\/b" names "a/b", while a lone one at the end is kept. The lookups return pointers
// into the list, which must outlive them.
std::string unescapeSegment(std::string_view segment)
{
    std::string name;
    for (size_t i = 0; i < segment.size(); ++i)
    {
        if (segment[i] == '\\' && i + 1 < segment.size())
            ++i;
        name += segment[i];
    }
    return name;
}

ChildLookup findChild(const ChildrenList& children, const std::string& name)
{
    ChildLookup lookup;
    const ObjectInfo* exact = nullptr;
    size_t exactCount = 0;
    for (const ObjectInfo& child : children)
    {
        if (child.name == name)
        {
            exact = &child;
            ++exactCount;
        }
        if (namesMatch(child.name, name))
            lookup.candidates.push_back(&child);
    }
    // A single identical name wins over other matches; failing that, a single candidate does.
    // Otherwise the candidates remain for the caller, several if ambiguous and none if nothing
    // matched.
    if (exactCount == 1)
        lookup.found = exact;
    else if (lookup.candidates.size() == 1)
        lookup.found = lookup.candidates.front();
    if (lookup.found)
        lookup.candidates.clear();
    return lookup;
}

size_t lastSegmentStart(std::string_view path)
{
    size_t start = 0;
    for (size_t i = 0; i < path.size(); ++i)
    {
        // Skips the escaped character, so in "a\/b/c" only the second slash separates and the
        // result is 5.
        if (path[i] == '\\')
            ++i;
        else if (path[i] == '/')
            start = i + 1;
    }
    return start;
}

std::vector<const ObjectInfo*> childrenStartingWith(const ChildrenList& children, std::string_view typedSegment)
{
    const std::string typed = unescapeSegment(typedSegment);
    std::vector<const ObjectInfo*> matching;
    for (const ObjectInfo& child : children)
    {
        if (nameStartsWith(child.name, typed))
            matching.push_back(&child);
    }
    return matching;
}
