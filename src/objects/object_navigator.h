// SPDX-License-Identifier: Apache-2.0
// Moving through the object tree: children lookups through the cache, resolution of typed
// paths, the path of an object found by id, and the repair of a location the server no longer
// knows. It prints nothing; the shell reports the outcomes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "objects/children_cache.h"
#include "objects/object_client.h"
#include "objects/object_info.h"

// Why a path did not resolve.
enum class ResolveFailure
{
    None,
    Lookup,    // a children lookup failed: `query` says why
    NotFound,  // `component` matches no child
    Ambiguous, // `component` matches all of `candidates` (in cached order) and none exactly
};

struct ResolveResult
{
    ResolveFailure failure = ResolveFailure::None;
    std::string component;
    std::vector<ObjectInfo> candidates;
    ObjectQuery query;

    bool ok() const { return failure == ResolveFailure::None; }
};

class ObjectNavigator
{
public:
    // A path built from an id holds at most this many objects.
    static constexpr size_t kMaxPathDepth = 64;
    // The walk up from an object tries at most this many parents of one object, and makes at
    // most this many requests in all: a server's parent lists cannot make it send thousands.
    static constexpr size_t kMaxParentsTriedPerLevel = 16;
    static constexpr size_t kMaxParentRequests = 256;

    // Long work (sorting a huge list, walking up many parents) stops when `interrupted` says so.
    explicit ObjectNavigator(ObjectClient& client, ChildrenCache::Clock clock = ChildrenCache::monotonicClock,
                             InterruptCheck interrupted = {});

    ObjectClient& client() { return m_client; }

    // The children of the parent (0: the top level), sorted by name; see ChildrenCache.
    const ChildrenList* children(uint32_t parentId, ObjectQuery* failure, const RequestOptions& options = {},
                                 int64_t maxAge = ChildrenCache::kFreshMilliseconds)
    {
        return m_cache.children(parentId, failure, options, maxAge);
    }

    // True when children() with that `maxAge` answers without a request.
    bool hasFreshChildren(uint32_t parentId, int64_t maxAge = ChildrenCache::kFreshMilliseconds) const
    {
        return m_cache.isFresh(parentId, maxAge);
    }

    // How many children the parent had at its last load; see ChildrenCache::knownSize.
    std::optional<size_t> knownChildCount(uint32_t parentId) const { return m_cache.knownSize(parentId); }
    void rememberChildCount(uint32_t parentId, size_t count) { m_cache.rememberSize(parentId, count); }

    // Resolves typed path text against `location` (for relative paths). On success `out` is
    // the resolved path.
    ResolveResult resolvePath(const ObjectPath& location, const std::string& text, ObjectPath& out);

    // The object and the first readable parent at each level up, at most kMaxPathDepth objects,
    // from the highest found down to the object; the walk ends early at the limits above. Fails
    // when the object itself cannot be fetched, or when Ctrl+C ends the walk; `out` is then
    // untouched.
    ObjectQuery pathToObject(uint32_t id, ObjectPath& out);

    // The paths of objects already at hand (search results), each as pathToObject walks it,
    // with each parent fetched once for all of them and kMaxParentRequests requests in all.
    // False, with `paths` untouched, when Ctrl+C ends the walk.
    bool pathsOf(std::span<const ObjectInfo> objects, std::vector<ObjectPath>& paths);

    // Empties the cache, then cuts `location` back to its deepest object that the server still
    // returns (403 and 404 remove an object; any other failure leaves `location` as it is).
    // True when `location` was cut.
    bool revalidate(ObjectPath& location);

private:
    // Parents fetched so far: nullopt for one that could not be read.
    using KnownObjects = std::map<uint32_t, std::optional<ObjectInfo>>;
    // Adds the first readable parent at each level above `path` (which holds the object), then
    // turns it top-down; `requests` counts the fetches against kMaxParentRequests. False when
    // Ctrl+C ended the walk.
    bool walkUp(ObjectPath& path, KnownObjects* known, size_t& requests);

    ObjectClient& m_client;
    InterruptCheck m_interrupted;
    ChildrenCache m_cache;
};
