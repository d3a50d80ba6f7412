// SPDX-License-Identifier: Apache-2.0
// The rules for picking a folder's children by a typed name, shared by "cd" and Tab.
#include "objects/child_names.h"

#include <gtest/gtest.h>

namespace {

// Ids are places in the list plus one; the names are in name order already.
ChildrenList folder(const std::vector<std::string>& names)
{
    std::vector<ObjectInfo> records;
    std::vector<uint32_t> order;
    for (const std::string& name : names)
    {
        // Taken before the push, so the size is the new record's own place and the order comes out
        // as 0, 1, 2 and so on.
        order.push_back(static_cast<uint32_t>(records.size()));
        ObjectInfo record;
        // Counting from 1 keeps 0 free to mean "none" in FindCase.
        record.id = static_cast<uint32_t>(records.size() + 1);
        record.name = name;
        records.push_back(std::move(record));
    }
    // orderByName is not run here, so a case must give its names already sorted, or the list
    // breaks the order ChildrenList promises.
    return ChildrenList(std::move(records), std::move(order));
}

std::vector<uint32_t> ids(const std::vector<const ObjectInfo*>& children)
{
    std::vector<uint32_t> out;
    for (const ObjectInfo* child : children)
        out.push_back(child->id);
    return out;
}

struct FindCase
{
    std::vector<std::string> children;
    std::string name;
    uint32_t found; // 0: none
    // Ids in list order. Empty both when a child is picked and when no name matches; `found` tells
    // the two apart.
    std::vector<uint32_t> candidates;
};

class FindChild : public testing::TestWithParam<FindCase>
{
};

TEST_P(FindChild, ExactNameFirstThenOneIgnoringCase)
{
    // Held in a local because the lookup's pointers refer to records inside this list.
    const ChildrenList children = folder(GetParam().children);
    const ChildLookup lookup = findChild(children, GetParam().name);
    EXPECT_EQ(lookup.found ? lookup.found->id : 0, GetParam().found) << GetParam().name;
    EXPECT_EQ(ids(lookup.candidates), GetParam().candidates) << GetParam().name;
}

// The accented case needs matching that folds beyond ASCII, whereas the list's own sort folds only
// A to Z.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindChild,
    testing::Values(FindCase{{"Server", "server", "srv"}, "server", 2, {}},     // exact beats a case twin
                    FindCase{{"Server", "server", "srv"}, "SERVER", 0, {1, 2}}, // twins: ambiguous
                    FindCase{{"Servers", "srv"}, "SERVERS", 1, {}},             // one ignoring case
                    FindCase{{"Server", "srv", "srv"}, "srv", 0, {2, 3}},       // two exact: ambiguous
                    FindCase{{"Srv", "srv", "srv"}, "SRV", 0, {1, 2, 3}},
                    FindCase{{"Servers"}, "Server", 0, {}},            // a prefix is not a name
                    FindCase{{"\xc3\x84rger"}, "\xc3\xa4RGER", 1, {}}, // Ärger, äRGER
                    FindCase{{"web/01"}, "web/01", 1, {}},             // escapes are gone already
                    FindCase{{}, "x", 0, {}}));

struct SegmentCase
{
    std::string path;
    // A byte offset; it equals the path's length when the path ends in a free slash, as "/a/b/"
    // gives 5.
    size_t start;
};

class LastSegmentStart : public testing::TestWithParam<SegmentCase>
{
};

TEST_P(LastSegmentStart, AfterTheLastSlashNoBackslashTakes)
{
    EXPECT_EQ(lastSegmentStart(GetParam().path), GetParam().start) << GetParam().path;
}

// In the five bytes a\\/b the first backslash takes the second, so the slash at 3 is free and the
// name starts at 4. In x/a\/ the last slash is taken, which leaves the one at 1 and a start of 2.
INSTANTIATE_TEST_SUITE_P(Cases, LastSegmentStart,
                         testing::Values(SegmentCase{"", 0}, SegmentCase{"abc", 0}, SegmentCase{"/", 1},
                                         SegmentCase{"a/b", 2}, SegmentCase{"/a/b/", 5}, SegmentCase{"a\\/b", 0},
                                         SegmentCase{"a\\\\/b", 4}, SegmentCase{"x/a\\/", 2}));

struct PrefixCase
{
    // Still escaped, unlike FindCase::name.
    std::string typed;
    std::vector<uint32_t> children;
};

class ChildrenStartingWith : public testing::TestWithParam<PrefixCase>
{
};

TEST_P(ChildrenStartingWith, TypedSegmentWithEscapesIgnoringCase)
{
    // Two names hold a real backslash and one a real slash, so a prefix reaches past those bytes
    // only if its escapes are undone first.
    const ChildrenList children = folder({"router\\edge", "Server", "server", "srv", "web/01", "web\\02"});
    EXPECT_EQ(ids(childrenStartingWith(children, GetParam().typed)), GetParam().children) << GetParam().typed;
}

INSTANTIATE_TEST_SUITE_P(Cases, ChildrenStartingWith,
                         testing::Values(PrefixCase{"", {1, 2, 3, 4, 5, 6}}, PrefixCase{"se", {2, 3}},
                                         PrefixCase{"SERVER", {2, 3}}, PrefixCase{"web\\/", {5}},
                                         PrefixCase{"web\\\\", {6}},
                                         PrefixCase{"web\\", {6}}, // a last backslash is itself
                                         PrefixCase{"router\\\\e", {1}}, PrefixCase{"x", {}}));

} // namespace
