// SPDX-License-Identifier: Apache-2.0
// The children cache: name order, freshness, the reset at 64 entries, removal on failure.
#include "objects/children_cache.h"

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "objects/fake_object_source.h"

namespace {

std::vector<uint32_t> ids(const std::vector<ObjectInfo>& objects)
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

TEST(ChildrenCacheOrder, ListsAreHeldSortedByName)
{
    FakeObjectSource source;
    source.add(1, "parent");
    // The source answers in descending id order; every permutation cycle length shows up.
    const char* names[] = {"m", "beta", "Alpha", "alpha", "_x", "z", "B", "a", "beta", "Y", "c", "\xc3\xa4"};
    for (uint32_t i = 0; i < std::size(names); ++i)
        source.add(100 + i, names[i], {1});
    ChildrenCache cache(source);
    const std::vector<ObjectInfo>* children = cache.children(1, nullptr);
    ASSERT_TRUE(children);
    EXPECT_EQ(ids(*children), (std::vector<uint32_t>{104, 107, 102, 103, 106, 101, 108, 110, 100, 109, 105, 111}));
    EXPECT_EQ((*children)[4].name, "B");
}

class ChildrenCacheTest : public testing::Test
{
protected:
    ChildrenCacheTest()
    {
        source.add(1, "top");
        for (uint32_t id = 100; id < 200; ++id)
            source.add(id, "child", {1});
    }

    FakeObjectSource source;
    int64_t now = 1'000'000;
    ChildrenCache cache{source, [this] { return now; }};
};

TEST_F(ChildrenCacheTest, FreshForJustUnderFiveSeconds)
{
    ASSERT_TRUE(cache.children(1, nullptr));
    now += 4999;
    ASSERT_TRUE(cache.children(1, nullptr));
    EXPECT_EQ(source.childrenRequests[1], 1);
    now += 1; // 5000 ms after the first load
    ASSERT_TRUE(cache.children(1, nullptr));
    EXPECT_EQ(source.childrenRequests[1], 2);
}

TEST(ChildrenCacheSort, InterruptEndsTheSortAndKeepsNoEntry)
{
    FakeObjectSource source;
    source.add(1, "parent");
    for (uint32_t id = 100; id < 10100; ++id)
        source.add(id, "child " + std::to_string(id % 977), {1});
    bool interrupted = true;
    ChildrenCache cache(source, ChildrenCache::monotonicClock, [&interrupted] { return interrupted; });
    ObjectQuery failure;
    EXPECT_EQ(cache.children(1, &failure), nullptr);
    EXPECT_EQ(failure.error, "Request cancelled");
    EXPECT_EQ(cache.size(), 0u);
    interrupted = false;
    const std::vector<ObjectInfo>* children = cache.children(1, nullptr);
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
    const std::vector<ObjectInfo>* children = cache.children(1, nullptr);
    ASSERT_TRUE(children);
    EXPECT_EQ(children->size(), 100u);
    now += 5000;
    source.reachable = false;
    ObjectQuery failure;
    EXPECT_EQ(cache.children(1, &failure), nullptr);
    EXPECT_EQ(failure.error, "Could not connect to server");
    EXPECT_EQ(cache.size(), 0u);
    source.reachable = true;
    ASSERT_TRUE(cache.children(1, nullptr));
    EXPECT_EQ(source.childrenRequests[1], 3);
}

} // namespace
