// SPDX-License-Identifier: Apache-2.0
// A short-lived cache of children lists, so that resolving a path and listing cost one request
// per object and not one per use.
#include "objects/children_cache.h"

#include <algorithm>
#include <chrono>

namespace {

unsigned char foldAscii(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// Thrown out of the sort when Ctrl+C ends it.
struct SortInterrupted
{
};

// Sorts by name. The records are large, so their positions are sorted first and each record
// is then moved once, along the cycles of the permutation, instead of at every step of the sort.
// False, with the list as it was, when `interrupted` (asked every so many comparisons) says so.
bool sortByName(std::vector<ObjectInfo>& list, const InterruptCheck& interrupted)
{
    std::vector<uint32_t> order(list.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    size_t comparisons = 0;
    try
    {
        std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            if (interrupted && ++comparisons % 65536 == 0 && interrupted())
                throw SortInterrupted();
            return compareObjectsByName(list[a], list[b]);
        });
    }
    catch (const SortInterrupted&)
    {
        return false;
    }
    // order[i] is the record that belongs at i.
    for (uint32_t start = 0; start < order.size(); ++start)
    {
        if (order[start] == start)
            continue;
        ObjectInfo held = std::move(list[start]);
        uint32_t at = start;
        while (order[at] != start)
        {
            uint32_t from = order[at];
            list[at] = std::move(list[from]);
            order[at] = at;
            at = from;
        }
        list[at] = std::move(held);
        order[at] = at;
    }
    return true;
}

} // namespace

bool compareObjectsByName(const ObjectInfo& a, const ObjectInfo& b)
{
    const size_t common = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < common; ++i)
    {
        unsigned char x = foldAscii(a.name[i]);
        unsigned char y = foldAscii(b.name[i]);
        if (x != y)
            return x < y;
    }
    if (a.name.size() != b.name.size())
        return a.name.size() < b.name.size();
    return a.id < b.id;
}

ChildrenCache::ChildrenCache(ObjectSource& source, Clock clock, InterruptCheck interrupted)
    : m_source(source),
      m_clock(std::move(clock)),
      m_interrupted(std::move(interrupted))
{
}

int64_t ChildrenCache::monotonicClock()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool ChildrenCache::isFresh(uint32_t parentId) const
{
    auto found = m_entries.find(parentId);
    return found != m_entries.end() && m_clock() - found->second.loadTime < kFreshMilliseconds;
}

const std::vector<ObjectInfo>* ChildrenCache::children(uint32_t parentId, ObjectQuery* failure,
                                                       const RequestOptions& options)
{
    // The age of an entry counts from the start of its request.
    const int64_t now = m_clock();
    auto found = m_entries.find(parentId);
    // A negative age (only a test's clock goes back) counts as fresh.
    if (found != m_entries.end() && now - found->second.loadTime < kFreshMilliseconds)
        return &found->second.children;
    if (m_entries.size() >= kMaxEntries)
    {
        m_entries.clear();
        found = m_entries.end();
    }
    if (found == m_entries.end())
        found = m_entries.emplace(parentId, Entry{}).first;

    ObjectQuery query = m_source.getChildren(parentId, found->second.children, options);
    if (!query.ok)
    {
        m_entries.erase(found);
        if (failure)
            *failure = std::move(query);
        return nullptr;
    }
    std::vector<ObjectInfo>& list = found->second.children;
    if (!sortByName(list, m_interrupted))
    {
        m_entries.erase(found);
        if (failure)
            *failure = ObjectQuery{false, 0, kCancelledError};
        return nullptr;
    }
    found->second.loadTime = now;
    return &list;
}
