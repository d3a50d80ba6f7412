// SPDX-License-Identifier: Apache-2.0
// A short-lived cache of children lists, so that resolving a path and listing cost one request
// per object and not one per use.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "objects/object_client.h"
#include "objects/object_info.h"

// True when `a` sorts before `b`: names compared byte by byte with only A to Z folded to lower
// case (a prefix first), then the smaller id.
bool compareObjectsByName(const ObjectInfo& a, const ObjectInfo& b);

// Sorts `list` in that order; records that compare equal (the same name and id) keep their
// order. False, with the list as it was, when `interrupted` (asked now and then) says to stop.
bool sortObjectsByName(std::vector<ObjectInfo>& list, const InterruptCheck& interrupted = {});

class ChildrenCache
{
public:
    // Milliseconds from a fixed point; replaceable for tests.
    using Clock = std::function<int64_t()>;
    static constexpr int64_t kFreshMilliseconds = 5000;
    static constexpr size_t kMaxEntries = 64;

    // Sorting a loaded list stops when `interrupted` says so.
    explicit ChildrenCache(ObjectSource& source, Clock clock = monotonicClock, InterruptCheck interrupted = {});

    // The children of the parent (0: the top level) sorted by name, from the cache while fresh,
    // else loaded. Valid until the next call or clear(). Null on failure, with the query's
    // outcome in `failure`; a failed load leaves no entry behind.
    const std::vector<ObjectInfo>* children(uint32_t parentId, ObjectQuery* failure);

    // True when children() would answer from the cache, without a request.
    bool isFresh(uint32_t parentId) const;

    void clear() { m_entries.clear(); }
    size_t size() const { return m_entries.size(); }

    // A clock that only goes forward: ages are never stretched by setting the wall clock back.
    static int64_t monotonicClock();

private:
    struct Entry
    {
        int64_t loadTime = 0;
        std::vector<ObjectInfo> children;
    };

    ObjectSource& m_source;
    Clock m_clock;
    InterruptCheck m_interrupted;
    std::map<uint32_t, Entry> m_entries;
};
