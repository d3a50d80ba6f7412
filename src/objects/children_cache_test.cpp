// SPDX-License-Identifier: Apache-2.0
// The children cache: name order, freshness, the reset at 64 entries, removal on failure.
#include "objects/children_cache.h"

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "objects/scripted_object_tree.h"

namespace {

template <typename List> std::vector<uint32_t> ids(const List& objects)
{
    std::vector<uint32_t> out;
    for (const ObjectInfo& o : objects)
        out.push_back(o.id);
    return out;
}

TEST(CompareObjectsByName, AsciiFoldedThenId)
{
    std::vector<ObjectInfo> objects;
    for (auto [id, name] : std::vector<std::pair<uint32_t, std::string>>{{7, "beta"},
                                                                         {9, "Alpha"},
                                                                         {3, "alpha"},
                                                                         {20, "_x"},
                                                                         {21, "Z"},
                                                                         {22, "a"},
                                                                         {23, "\xc3\x84rger"},
                                                                         {24, "\xc3\xa4rger"},
                                                                         {25, ""},
                                                                         {26, "alphabet"},
                                                                         {27, "[b"}})
    {
        ObjectInfo o;
        o.id = id;
        o.name = name;
        objects.push_back(o);
    }
    std::sort(objects.begin(), objects.end(), compareObjectsByName);
    // "_" (95) and "[" (91) compare with the folded letters (97...); bytes above 127 come last,
    // unfolded.
    EXPECT_EQ(ids(objects), (std::vector<uint32_t>{25, 27, 20, 22, 3, 9, 26, 7, 21, 23, 24}));
}

// The sort compares keys made of the first bytes of each name and refines ties from further
// on: names that agree in those bytes, end inside or just past them, agree only after folding,
// hold zero bytes or bytes above 127 must still come out as the record comparison puts them.
std::vector<ObjectInfo> records(const std::vector<std::pair<uint32_t, std::string>>& given)
{
    std::vector<ObjectInfo> out;
    for (const auto& [id, name] : given)
    {
        ObjectInfo o;
        o.id = id;
        o.name = name;
        o.objectClass = std::to_string(out.size()); // tells equal records apart
        out.push_back(o);
    }
    return out;
}

std::vector<std::string> positions(const std::vector<ObjectInfo>& objects)
{
    std::vector<std::string> out;
    for (const ObjectInfo& o : objects)
        out.push_back(o.objectClass);
    return out;
}

// The order of the record comparison, equal records kept as given.
void expectOrderedAsRecordsCompare(const std::vector<ObjectInfo>& list)
{
    std::vector<ObjectInfo> expected = list;
    std::stable_sort(expected.begin(), expected.end(), compareObjectsByName);
    std::vector<uint32_t> order;
    ASSERT_TRUE(orderByName(list, order));
    std::vector<ObjectInfo> ordered;
    for (uint32_t place : order)
        ordered.push_back(list.at(place));
    EXPECT_EQ(positions(ordered), positions(expected));
}

TEST(OrderByName, KeyBoundariesFoldingAndBytes)
{
    const std::string x16(16, 'x');
    const std::string x32(32, 'x');
    const std::string upper16(16, 'X');
    const std::vector<std::vector<std::pair<uint32_t, std::string>>> cases = {
        // Equal in the first key's bytes, apart at or after its end, in either case.
        {{1, x16 + "b"}, {2, upper16 + "a"}, {3, x16}, {4, upper16}, {5, x16 + "B"}, {6, x16 + "ab"}},
        {{1, x32 + "a"}, {2, x32}, {3, x32 + "A"}, {4, upper16 + x16 + "a"}, {5, x16 + "y"}, {6, x32 + "ab"}},
        {{9, "x"}, {1, x16.substr(0, 15)}, {2, x16 + "\x01"}, {3, x16 + std::string(1, '\0')}, {4, x16}},
        // Equal after folding: by id, whatever the order given.
        {{5, "Node A"}, {3, "node a"}, {9, "NODE A"}, {4, "Node B"}, {1, "node a "}},
        {{7, upper16 + "Tail"}, {2, x16 + "tail"}, {5, x16 + "TAIL"}, {1, x16 + "tai"}},
        // Zero bytes are bytes: a name ending there still sorts before one going on.
        {{1, "a"}, {2, std::string("a\0", 2)}, {3, std::string("a\0\0", 3)}, {4, std::string("a\0b", 3)}, {5, ""}},
        // Bytes above 127 are not folded and come after every ASCII byte; "[" and "_" lie
        // between the upper and the folded lower letters.
        {{1, "\xff"},
         {2, "\xc3\xa4rger"},
         {3, "\xc3\x84rger"},
         {4, "z"},
         {5, "Z"},
         {6, "~"},
         {7, "@"},
         {8, "[b"},
         {9, "_x"},
         {10, "\x7f"},
         {11, "\xc3\xa4"},
         {12, x16 + "\xff"},
         {13, x16 + "~"}},
        // The same name and id twice (a server's repeat): kept in the order given.
        {{4, "twin"}, {4, "Twin"}, {2, "twin"}, {4, "twin"}},
    };
    for (const auto& given : cases)
        expectOrderedAsRecordsCompare(records(given));
}

TEST(OrderByName, RandomNamesWithLongCommonPrefixes)
{
    // Few letters, many shared beginnings and a few ids: long ties, equal names, repeats.
    std::mt19937 random(22);
    const std::string letters("aAbB_\0\xff", 7);
    std::vector<std::pair<uint32_t, std::string>> given;
    for (int i = 0; i < 4000; ++i)
    {
        std::string name;
        if (!given.empty() && random() % 4 != 0)
        {
            const std::string& other = given[random() % given.size()].second;
            name = other.substr(0, random() % (other.size() + 1));
        }
        for (size_t extra = random() % 6; extra > 0; --extra)
            name += letters[random() % letters.size()];
        if (random() % 8 == 0)
            name = std::string(random() % 40, 'q') + name;
        given.emplace_back(static_cast<uint32_t>(random() % 50), name);
    }
    expectOrderedAsRecordsCompare(records(given));
}

TEST(ChildrenCacheOrder, ListsAreHeldSortedByName)
{
    ScriptedObjectTree tree;
    tree.add(1, "parent");
    // The server answers in descending id order; every permutation cycle length shows up.
    const char* names[] = {"m", "beta", "Alpha", "alpha", "_x", "z", "B", "a", "beta", "Y", "c", "\xc3\xa4"};
    for (uint32_t i = 0; i < std::size(names); ++i)
        tree.add(100 + i, names[i], {1});
    tree.serve();
    ChildrenCache cache(tree.client);
    const ChildrenList* children = cache.children(1, nullptr);
    ASSERT_TRUE(children);
    EXPECT_EQ(ids(*children), (std::vector<uint32_t>{104, 107, 102, 103, 106, 101, 108, 110, 100, 109, 105, 111}));
    EXPECT_EQ((*children)[4].name, "B");
}

class ChildrenCacheTest : public testing::Test
{
protected:
    ChildrenCacheTest()
    {
        tree.add(1, "top");
        for (uint32_t id = 100; id < 200; ++id)
            tree.add(id, "child", {1});
        tree.serve();
    }

    ScriptedObjectTree tree;
    int64_t now = 1'000'000;
    ChildrenCache cache{tree.client, [this] { return now; }};
};

TEST_F(ChildrenCacheTest, FreshForJustUnderFiveSeconds)
{
    ASSERT_TRUE(cache.children(1, nullptr));
    now += 4999;
    ASSERT_TRUE(cache.children(1, nullptr));
    EXPECT_EQ(tree.childrenRequests(1), 1);
    now += 1; // 5000 ms after the first load
    ASSERT_TRUE(cache.children(1, nullptr));
    EXPECT_EQ(tree.childrenRequests(1), 2);
}

// Commands take a list younger than 5 s; a Tab takes one younger than a minute. A load for
// either serves both.
TEST_F(ChildrenCacheTest, EachAskerHasItsOwnMaximumAge)
{
    constexpr int64_t kMinute = 60'000;
    ASSERT_TRUE(cache.children(1, nullptr, {}, kMinute));
    now += 5000;
    EXPECT_FALSE(cache.isFresh(1));
    EXPECT_TRUE(cache.isFresh(1, kMinute));
    ASSERT_TRUE(cache.children(1, nullptr, {}, kMinute));
    EXPECT_EQ(tree.childrenRequests(1), 1);
    ASSERT_TRUE(cache.children(1, nullptr)); // a command reloads
    EXPECT_EQ(tree.childrenRequests(1), 2);
    now += kMinute - 1;
    ASSERT_TRUE(cache.children(1, nullptr, {}, kMinute));
    EXPECT_EQ(tree.childrenRequests(1), 2);
    now += 1;
    EXPECT_FALSE(cache.isFresh(1, kMinute));
    ASSERT_TRUE(cache.children(1, nullptr, {}, kMinute));
    EXPECT_EQ(tree.childrenRequests(1), 3);
}

// The lists held are bounded in records too; sizes outlive the lists.
TEST(ChildrenCacheBound, AListBeyondTheRecordLimitEmptiesTheOthers)
{
    ScriptedObjectTree tree;
    for (uint32_t parent : {1, 2, 3})
    {
        tree.add(parent, "parent " + std::to_string(parent));
        for (uint32_t id = parent * 100; id < parent * 100 + 60; ++id)
            tree.add(id, "child", {parent});
    }
    tree.serve();
    int64_t now = 0;
    ChildrenCache cache(
        tree.client, [&now] { return now; }, {}, 150);
    ASSERT_TRUE(cache.children(1, nullptr));
    ASSERT_TRUE(cache.children(2, nullptr));
    EXPECT_EQ(cache.size(), 2u); // 120 records
    const ChildrenList* third = cache.children(3, nullptr);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->size(), 60u);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.isFresh(3));
    // Reloading a held list does not count it twice.
    now += 5000;
    ASSERT_TRUE(cache.children(3, nullptr));
    ASSERT_TRUE(cache.children(1, nullptr));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.knownSize(2), 60u);
    EXPECT_EQ(cache.knownSize(4), std::nullopt);
    cache.clear();
    EXPECT_EQ(cache.knownSize(1), std::nullopt);
}

TEST(ChildrenCacheSort, InterruptEndsTheSortAndKeepsNoEntry)
{
    ScriptedObjectTree tree;
    tree.add(1, "parent");
    for (uint32_t id = 100; id < 10100; ++id)
        tree.add(id, "child " + std::to_string(id % 977), {1});
    tree.serve();
    bool interrupted = true;
    ChildrenCache cache(tree.client, ChildrenCache::monotonicClock, [&interrupted] { return interrupted; });
    ObjectQuery failure;
    EXPECT_EQ(cache.children(1, &failure), nullptr);
    EXPECT_EQ(failure.error, "Request cancelled");
    EXPECT_EQ(cache.size(), 0u);
    interrupted = false;
    const ChildrenList* children = cache.children(1, nullptr);
    ASSERT_TRUE(children);
    EXPECT_TRUE(std::is_sorted(children->begin(), children->end(), compareObjectsByName));
}

// Ages inside a run are measured on the monotonic clock: setting the wall clock back (by an hour,
// say) must not keep a stale list for that long.
TEST(ChildrenCacheClock, DefaultClockIsTheMonotonicOne)
{
    using namespace std::chrono;
    const int64_t monotonic = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(ChildrenCache::monotonicClock(), monotonic, 1000);
}

TEST_F(ChildrenCacheTest, SixtyFifthParentEmptiesTheCache)
{
    for (uint32_t id = 100; id < 164; ++id)
        ASSERT_TRUE(cache.children(id, nullptr));
    EXPECT_EQ(cache.size(), 64u);
    ASSERT_TRUE(cache.children(100, nullptr)); // fresh: no change
    EXPECT_EQ(cache.size(), 64u);
    ASSERT_TRUE(cache.children(164, nullptr));
    EXPECT_EQ(cache.size(), 1u);

    for (uint32_t id = 101; id < 164; ++id)
        ASSERT_TRUE(cache.children(id, nullptr));
    now += 5000;
    ASSERT_TRUE(cache.children(120, nullptr)); // stale among 64: reset too
    EXPECT_EQ(cache.size(), 1u);
}

TEST_F(ChildrenCacheTest, FailedReloadRemovesTheEntry)
{
    const ChildrenList* children = cache.children(1, nullptr);
    ASSERT_TRUE(children);
    EXPECT_EQ(children->size(), 100u);
    now += 5000;
    tree.reachable = false;
    tree.serve();
    ObjectQuery failure;
    EXPECT_EQ(cache.children(1, &failure), nullptr);
    EXPECT_EQ(failure.error, "Could not connect to server");
    EXPECT_EQ(cache.size(), 0u);
    tree.reachable = true;
    tree.serve();
    ASSERT_TRUE(cache.children(1, nullptr));
    EXPECT_EQ(tree.childrenRequests(1), 3);
}

} // namespace
