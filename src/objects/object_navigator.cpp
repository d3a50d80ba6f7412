// SPDX-License-Identifier: Apache-2.0
// Moving through the object tree: resolution of typed paths, paths of objects found by id, and
// the repair of a location the server no longer knows.
#include "objects/object_navigator.h"

#include <algorithm>

#include "objects/child_names.h"
#include "objects/object_path.h"

namespace {

// Moves through the tree in both directions: down by name through cached children lists, and up by
// parent id with object requests. A path runs from the top down, but the upward walk appends each
// parent behind its child and reverses the whole at the end. That walk is shared by the path of
// one object and the paths of many, which differ in whether fetched parents are remembered.
// Repairing a location asks for its objects from the deepest up, after emptying the cache so that
// later lookups start afresh.
constexpr int32_t kHttpForbidden = 403;
constexpr int32_t kHttpNotFound = 404;

// A linear search is enough: walkUp() calls it on paths shorter than kMaxPathDepth.
bool contains(const ObjectPath& path, uint32_t id)
{
    return std::any_of(path.begin(), path.end(), [id](const ObjectInfo& object) { return object.id == id; });
}

} // namespace

// The check is copied before it is moved into the cache: members are initialized in the order of
// their declaration, and `m_interrupted` is declared before `m_cache`.
ObjectNavigator::ObjectNavigator(ObjectClient& client, ChildrenCache::Clock clock, InterruptCheck interrupted)
    : m_client(client),
      m_interrupted(interrupted),
      m_cache(client, std::move(clock), std::move(interrupted))
{
}

ResolveResult ObjectNavigator::resolvePath(const ObjectPath& location, const std::string& text, ObjectPath& out)
{
    ResolveResult result;
    ParsedPath parsed = parsePath(text);
    // The path is built in `out` itself, so after a failure it holds the part resolved before the
    // failing component and must not be used as a location.
    out = parsed.absolute ? ObjectPath{} : location;
    for (const std::string& component : parsed.components)
    {
        if (component == "..")
        {
            // At the root, ".." stays at the root.
            if (!out.empty())
                out.pop_back();
            continue;
        }
        if (component == ".")
            continue;
        // Each name is looked up even when ".." follows it, so "Nope/../Servers" fails at Nope.
        const ChildrenList* children = m_cache.children(out.empty() ? 0 : out.back().id, &result.query);
        if (!children)
        {
            result.failure = ResolveFailure::Lookup;
            return result;
        }
        ChildLookup lookup = findChild(*children, component);
        if (!lookup.found)
        {
            result.failure = lookup.candidates.empty() ? ResolveFailure::NotFound : ResolveFailure::Ambiguous;
            result.component = component;
            // Copies, so the result does not depend on how long the cached list lives.
            for (const ObjectInfo* candidate : lookup.candidates)
                result.candidates.push_back(*candidate);
            return result;
        }
        out.push_back(*lookup.found);
    }
    return result;
}

// `path` must not be empty on entry. Until the final reversal its last element is the highest
// object found; when the walk is interrupted it stays in that bottom-up order, and the callers
// discard it.
bool ObjectNavigator::walkUp(ObjectPath& path, KnownObjects* known, size_t& requests)
{
    while (path.size() < kMaxPathDepth)
    {
        // A copy: appending to `path` may move the record that holds the list.
        const std::vector<uint32_t> parents = path.back().parents;
        bool added = false;
        size_t tried = 0;
        for (uint32_t parentId : parents)
        {
            if (tried == kMaxParentsTriedPerLevel)
                break;
            // Skipping what the path already holds breaks cycles.
            if (contains(path, parentId))
                continue;
            // Parents answered from `known` count towards the limit of the level as well; those
            // skipped as cycles do not.
            ++tried;
            if (known)
            {
                if (auto seen = known->find(parentId); seen != known->end())
                {
                    // An empty entry is a parent that could not be read before: the next one is
                    // tried without a request.
                    if (!seen->second)
                        continue;
                    path.push_back(*seen->second);
                    added = true;
                    break;
                }
            }
            // With the requests used up, the walk can still climb through known parents, but the
            // first unknown one ends it, even if a known one follows in the list.
            if (requests == kMaxParentRequests)
                break;
            ++requests;
            ObjectInfo parent;
            const bool found = m_client.getObject(parentId, parent).ok;
            // Ctrl+C ends the whole walk, not only the request it broke off.
            if (m_interrupted && m_interrupted())
                return false;
            // Reached only without an interrupt, so a request broken off by Ctrl+C is not
            // remembered as an unreadable parent.
            if (known)
                (*known)[parentId] = found ? std::optional<ObjectInfo>(parent) : std::nullopt;
            if (found)
            {
                path.push_back(std::move(parent));
                added = true;
                break;
            }
        }
        // Either the top is reached or no parent could be used; the path found so far still counts
        // as a success.
        if (!added)
            break;
    }
    std::reverse(path.begin(), path.end());
    return true;
}

ObjectQuery ObjectNavigator::pathToObject(uint32_t id, ObjectPath& out)
{
    ObjectInfo object;
    ObjectQuery query = m_client.getObject(id, object);
    if (!query.ok)
        return query;
    ObjectPath path{std::move(object)};
    // The request for the object itself is not counted, so one call can make 1 +
    // kMaxParentRequests requests.
    size_t requests = 0;
    if (!walkUp(path, nullptr, requests))
        return ObjectQuery{false, 0, kCancelledError};
    out = std::move(path);
    return query;
}

bool ObjectNavigator::pathsOf(std::span<const ObjectInfo> objects, std::vector<ObjectPath>& paths)
{
    // Shared by all the objects: a later one reuses the parents of earlier ones, but has only the
    // requests they left.
    KnownObjects known;
    size_t requests = 0;
    std::vector<ObjectPath> found;
    for (const ObjectInfo& object : objects)
    {
        ObjectPath path{object};
        if (!walkUp(path, &known, requests))
            return false;
        found.push_back(std::move(path));
    }
    paths = std::move(found);
    return true;
}

bool ObjectNavigator::revalidate(ObjectPath& location)
{
    m_cache.clear();
    // With {1, 2, 3}, where 3 is gone and 2 is denied, two objects are popped and {1} remains once
    // 1 answers. Objects above the first readable one are not asked for.
    ObjectPath kept = location;
    while (!kept.empty())
    {
        ObjectInfo ignored;
        ObjectQuery query = m_client.getObject(kept.back().id, ignored);
        if (query.ok)
            break;
        // Any other failure, such as an unreachable server, does not show that the object is gone.
        // Working on a copy also keeps the objects popped before it.
        if (query.httpStatus != kHttpForbidden && query.httpStatus != kHttpNotFound)
            return false;
        kept.pop_back();
    }
    if (kept.size() == location.size())
        return false;
    location = std::move(kept);
    return true;
}
