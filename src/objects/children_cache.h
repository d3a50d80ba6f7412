// SPDX-License-Identifier: Apache-2.0
// A short-lived cache of children lists, so that resolving a path and listing cost one request
// per object and not one per use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "objects/object_client.h"
#include "objects/object_info.h"

// True when `a` sorts before `b`: names compared byte by byte with only A to Z folded to lower
// case (a prefix first), then the smaller id.
bool compareObjectsByName(const ObjectInfo& a, const ObjectInfo& b);

// The places of `list`'s records in that order: first the place of the record that sorts first.
// Records that compare equal (the same name and id) keep the order of the list. False, with
// `order` empty, when `interrupted` (asked now and then) says to stop.
bool orderByName(const std::vector<ObjectInfo>& list, std::vector<uint32_t>& order,
                 const InterruptCheck& interrupted = {});

// A parent's children in name order. The records stay in the order the server sent them and
// only their order is kept, so that sorting a long list never moves a record.
class ChildrenList
{
public:
    class Iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ObjectInfo;
        using difference_type = std::ptrdiff_t;
        using pointer = const ObjectInfo*;
        using reference = const ObjectInfo&;

        Iterator() = default;
        Iterator(const ObjectInfo* records, const uint32_t* at) : m_records(records), m_at(at) {}
        const ObjectInfo& operator*() const { return m_records[*m_at]; }
        const ObjectInfo* operator->() const { return &m_records[*m_at]; }
        Iterator& operator++()
        {
            ++m_at;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++m_at;
            return before;
        }
        bool operator==(const Iterator& other) const { return m_at == other.m_at; }

    private:
        const ObjectInfo* m_records = nullptr;
        const uint32_t* m_at = nullptr;
    };

    ChildrenList() = default;
    // `order` holds each place in `records` once, as orderByName gives them.
    ChildrenList(std::vector<ObjectInfo> records, std::vector<uint32_t> order)
        : m_records(std::move(records)),
          m_order(std::move(order))
    {
    }

    size_t size() const { return m_order.size(); }
    bool empty() const { return m_order.empty(); }
    const ObjectInfo& operator[](size_t index) const { return m_records[m_order[index]]; }
    Iterator begin() const { return {m_records.data(), m_order.data()}; }
    Iterator end() const { return {m_records.data(), m_order.data() + m_order.size()}; }

    // The records as the server sent them, for work that does not depend on the order.
    const std::vector<ObjectInfo>& records() const { return m_records; }
    // The places in records(), in name order.
    const std::vector<uint32_t>& order() const { return m_order; }

private:
    std::vector<ObjectInfo> m_records;
    std::vector<uint32_t> m_order;
};

class ChildrenCache
{
public:
    // Milliseconds from a fixed point; replaceable for tests.
    using Clock = std::function<int64_t()>;
    // How old a list may be for a command (cd, ls) to use it.
    static constexpr int64_t kFreshMilliseconds = 5000;
    static constexpr size_t kMaxEntries = 64;
    // The lists held count at most this many records together (or one list, however long):
    // a list that takes the count beyond it empties the cache of all others.
    static constexpr size_t kMaxRecords = 500'000;
    // Sizes are remembered for at most this many parents (then forgotten all at once).
    static constexpr size_t kMaxKnownSizes = 1024;

    // Sorting a loaded list stops when `interrupted` says so. `maxRecords` replaces
    // kMaxRecords for tests.
    explicit ChildrenCache(ObjectClient& client, Clock clock = monotonicClock, InterruptCheck interrupted = {},
                           size_t maxRecords = kMaxRecords);

    // The children of the parent (0: the top level) sorted by name, from the cache while no
    // older than `maxAge` milliseconds (a Tab accepts older lists than a command), else loaded.
    // Valid until the next call or clear(). Null on failure, with the query's outcome in
    // `failure`; a failed load leaves no entry behind.
    const ChildrenList* children(uint32_t parentId, ObjectQuery* failure, const RequestOptions& options = {},
                                 int64_t maxAge = kFreshMilliseconds);

    // True when children() with that `maxAge` would answer from the cache, without a request.
    bool isFresh(uint32_t parentId, int64_t maxAge = kFreshMilliseconds) const;

    // How many children the parent had when its list was last loaded, remembered after the list
    // itself has gone (clear() forgets it too); nullopt when not known.
    std::optional<size_t> knownSize(uint32_t parentId) const;
    // Remembers a size without a list (a list too slow to load counts as a long one).
    void rememberSize(uint32_t parentId, size_t size);

    void clear()
    {
        m_entries.clear();
        m_records = 0;
        m_sizes.clear();
    }
    size_t size() const { return m_entries.size(); }

    // A clock that only goes forward: ages are never stretched by setting the wall clock back.
    static int64_t monotonicClock();

private:
    struct Entry
    {
        int64_t loadTime = 0;
        ChildrenList children;
    };

    void erase(std::map<uint32_t, Entry>::iterator entry);

    ObjectClient& m_client;
    Clock m_clock;
    InterruptCheck m_interrupted;
    std::map<uint32_t, Entry> m_entries;
    size_t m_maxRecords;
    size_t m_records = 0; // in all entries' lists
    std::map<uint32_t, size_t> m_sizes;
};
