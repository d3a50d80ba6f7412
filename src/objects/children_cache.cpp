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

ChildrenCache::ChildrenCache(ObjectSource& source, Clock clock) : m_source(source), m_clock(std::move(clock)) {}

int64_t ChildrenCache::systemClock()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

const std::vector<ObjectInfo>* ChildrenCache::children(uint32_t parentId, ObjectQuery* failure)
{
    // The age of an entry counts from the start of its request.
    const int64_t now = m_clock();
    auto found = m_entries.find(parentId);
    // A negative age (the clock was set back) counts as fresh.
    if (found != m_entries.end() && now - found->second.loadTime < kFreshMilliseconds)
        return &found->second.children;
    if (m_entries.size() >= kMaxEntries)
    {
        m_entries.clear();
        found = m_entries.end();
    }
    if (found == m_entries.end())
        found = m_entries.emplace(parentId, Entry{}).first;

    ObjectQuery query = m_source.getChildren(parentId, found->second.children);
    if (!query.ok)
    {
        m_entries.erase(found);
        if (failure)
            *failure = std::move(query);
        return nullptr;
    }
    std::vector<ObjectInfo>& list = found->second.children;
    std::sort(list.begin(), list.end(), compareObjectsByName);
    found->second.loadTime = now;
    return &list;
}
