// SPDX-License-Identifier: Apache-2.0
// A short-lived cache of children lists, so that resolving a path and listing cost one request
// per object and not one per use.
#include "objects/children_cache.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <utility>

namespace {

unsigned char foldAscii(char c)
{
    auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// Ctrl+C is asked after this many comparisons (and keys made) of a sort.
constexpr size_t kSortInterruptInterval = 65536;

// Thrown out of the sort when Ctrl+C ends it.
struct SortInterrupted
{
};

// How many bytes of a name one sort key holds.
constexpr size_t kKeyBytes = 16;

// What a sort compares instead of records: kKeyBytes of the folded name from some offset, as
// two big-endian numbers (so that they compare as the bytes do, zeros past the end), and how
// many bytes of the name are left from that offset, counted up to kKeyBytes + 1 ("more than
// the key holds"). With equal bytes the shorter rest sorts first, as a prefix does. Keys that
// tie on all three are refined from the next offset, or, when the names are equal, ordered by
// id. Sorting these keeps the comparisons in a small array and touches each record only to
// make its keys, where comparing records would miss the cache on nearly every comparison.
struct NameKey
{
    uint64_t high;
    uint64_t low;
    uint32_t rest;
    // The record's place in the list. As the last tie-break it keeps tied keys in list order,
    // so that refining them reads the records front to back.
    uint32_t index;
};

bool sameBytes(const NameKey& a, const NameKey& b)
{
    return a.high == b.high && a.low == b.low && a.rest == b.rest;
}

bool operator<(const NameKey& a, const NameKey& b)
{
    if (a.high != b.high)
        return a.high < b.high;
    if (a.low != b.low)
        return a.low < b.low;
    if (a.rest != b.rest)
        return a.rest < b.rest;
    return a.index < b.index;
}

uint64_t bigEndian(const unsigned char* bytes)
{
    uint64_t value = 0;
    for (size_t i = 0; i < 8; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// The key of `name` from `offset` (at most its length).
void makeKey(NameKey& key, const std::string& name, size_t offset)
{
    const size_t rest = name.size() - offset;
    unsigned char bytes[kKeyBytes] = {};
    const size_t taken = std::min(rest, kKeyBytes);
    for (size_t i = 0; i < taken; ++i)
        bytes[i] = foldAscii(name[offset + i]);
    key.high = bigEndian(bytes);
    key.low = bigEndian(bytes + 8);
    key.rest = static_cast<uint32_t>(std::min(rest, kKeyBytes + 1));
}

} // namespace

bool orderByName(const std::vector<ObjectInfo>& list, std::vector<uint32_t>& order, const InterruptCheck& interrupted)
{
    const size_t count = list.size();
    order.clear();
    if (count < 2)
    {
        order.resize(count); // {0} or nothing
        return true;
    }
    size_t steps = 0;
    auto step = [&] {
        if (interrupted && ++steps % kSortInterruptInterval == 0 && interrupted())
            throw SortInterrupted();
    };
    // Made below, without first filling them with zeros.
    std::unique_ptr<NameKey[]> keys(new NameKey[count]);
    try
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            step();
            keys[i].index = i;
            makeKey(keys[i], list[i].name, 0);
        }
        // Ranges of keys whose names are equal up to `offset` and go on past it.
        struct Range
        {
            size_t begin;
            size_t end;
            size_t offset;
        };
        std::vector<Range> pending{{0, count, 0}};
        while (!pending.empty())
        {
            const Range range = pending.back();
            pending.pop_back();
            NameKey* const first = keys.get() + range.begin;
            NameKey* const last = keys.get() + range.end;
            if (range.offset > 0)
            {
                // In record order (the keys tied up to here), so the records are read ahead.
                for (NameKey* key = first; key != last; ++key)
                {
                    step();
                    makeKey(*key, list[key->index].name, range.offset);
                }
            }
            std::sort(first, last, [&](const NameKey& a, const NameKey& b) {
                step();
                return a < b;
            });
            for (size_t begin = range.begin; begin < range.end;)
            {
                size_t end = begin + 1;
                while (end < range.end && sameBytes(keys[end], keys[begin]))
                    ++end;
                if (end - begin > 1 && keys[begin].rest > kKeyBytes)
                    pending.push_back({begin, end, range.offset + kKeyBytes});
                else if (end - begin > 1)
                {
                    // Equal names: the smaller id first, equal records in the order given.
                    std::sort(keys.get() + begin, keys.get() + end, [&](const NameKey& a, const NameKey& b) {
                        step();
                        const uint32_t idA = list[a.index].id;
                        const uint32_t idB = list[b.index].id;
                        return idA != idB ? idA < idB : a.index < b.index;
                    });
                }
                begin = end;
            }
        }
    }
    catch (const SortInterrupted&)
    {
        return false;
    }
    order.resize(count);
    for (size_t i = 0; i < count; ++i)
        order[i] = keys[i].index;
    return true;
}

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

ChildrenCache::ChildrenCache(ObjectClient& client, Clock clock, InterruptCheck interrupted, size_t maxRecords)
    : m_client(client),
      m_clock(std::move(clock)),
      m_interrupted(std::move(interrupted)),
      m_maxRecords(maxRecords)
{
}

int64_t ChildrenCache::monotonicClock()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

bool ChildrenCache::isFresh(uint32_t parentId, int64_t maxAge) const
{
    auto found = m_entries.find(parentId);
    return found != m_entries.end() && m_clock() - found->second.loadTime < maxAge;
}

std::optional<size_t> ChildrenCache::knownSize(uint32_t parentId) const
{
    auto found = m_sizes.find(parentId);
    if (found == m_sizes.end())
        return std::nullopt;
    return found->second;
}

void ChildrenCache::rememberSize(uint32_t parentId, size_t size)
{
    if (m_sizes.size() >= kMaxKnownSizes && !m_sizes.count(parentId))
        m_sizes.clear();
    m_sizes[parentId] = size;
}

void ChildrenCache::erase(std::map<uint32_t, Entry>::iterator entry)
{
    m_records -= entry->second.children.size();
    m_entries.erase(entry);
}

const ChildrenList* ChildrenCache::children(uint32_t parentId, ObjectQuery* failure, const RequestOptions& options,
                                            int64_t maxAge)
{
    // The age of an entry counts from the start of its request.
    const int64_t now = m_clock();
    auto found = m_entries.find(parentId);
    // A negative age (only a test's clock goes back) counts as fresh.
    if (found != m_entries.end() && now - found->second.loadTime < maxAge)
        return &found->second.children;
    if (m_entries.size() >= kMaxEntries)
    {
        m_entries.clear();
        m_records = 0;
        found = m_entries.end();
    }
    if (found == m_entries.end())
        found = m_entries.emplace(parentId, Entry{}).first;
    // A stale list goes now, whatever the outcome: a long one is not held twice while loading.
    m_records -= found->second.children.size();
    found->second.children = {};

    std::vector<ObjectInfo> records;
    ObjectQuery query = m_client.getChildren(parentId, records, options);
    if (!query.ok)
    {
        erase(found);
        if (failure)
            *failure = std::move(query);
        return nullptr;
    }
    std::vector<uint32_t> order;
    if (!orderByName(records, order, m_interrupted))
    {
        erase(found);
        if (failure)
            *failure = ObjectQuery{false, 0, kCancelledError};
        return nullptr;
    }
    const size_t count = records.size();
    rememberSize(parentId, count);
    if (m_records + count > m_maxRecords)
    {
        // Too many records held: the others go, and this list stays alone.
        std::erase_if(m_entries, [&](const auto& entry) { return entry.first != parentId; });
        m_records = 0;
    }
    found->second.children = ChildrenList(std::move(records), std::move(order));
    found->second.loadTime = now;
    m_records += count;
    return &found->second.children;
}
