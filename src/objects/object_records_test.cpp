// SPDX-License-Identifier: Apache-2.0
// Object records from JSON: both readers (jansson for single objects and searches, the fast
// reader for children lists) must give the same records for the same reply.
#include "objects/object_records.h"

#include <gtest/gtest.h>

#include "util/json_ref.h"

namespace {

// Runs the same JSON replies through the jansson reader and the fast text reader and holds both to
// one expected list of records. ObjectInfo results are first copied into a plain record with
// equality and a printer, so whole lists can be compared and shown on failure. Further tests cover
// how the text reader fails on malformed, oversized and interrupted lists, and how a single object
// is read.
struct Record
{
    uint32_t id;
    int32_t status;
    std::string name;
    std::string objectClass;
    std::vector<uint32_t> parents;
    bool operator==(const Record&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Record.
void PrintTo(const Record& r, std::ostream* os)
{
    *os << "{" << r.id << ", " << r.status << ", \"" << r.name << "\", \"" << r.objectClass << "\", [";
    for (uint32_t p : r.parents)
        *os << p << " ";
    *os << "]}";
}

std::vector<Record> records(const std::vector<ObjectInfo>& objects)
{
    std::vector<Record> out;
    // The values are matched to Record's members by position. The name and class are both strings,
    // so swapping them would still compile.
    for (const ObjectInfo& o : objects)
        out.push_back({o.id, o.status, o.name, o.objectClass, o.parents});
    return out;
}

struct ListCase
{
    const char* reply;
    std::vector<Record> expected;
};

class ParseObjectList : public testing::TestWithParam<ListCase>
{
};

TEST_P(ParseObjectList, BothReadersAgree)
{
    const ListCase& c = GetParam();
    // With no flags jansson accepts a repeated key and keeps its last value, which the
    // repeated-member row relies on.
    JsonRef parsed(json_loads(c.reply, 0, nullptr));
    ASSERT_TRUE(parsed) << c.reply;
    // The list starts with a leftover element, so a reader that appended without clearing would
    // return one record too many.
    std::vector<ObjectInfo> slow{ObjectInfo{}};
    parseObjectList(parsed.get(), slow);
    EXPECT_EQ(records(slow), c.expected);

    // The text reader takes a non-const string, which it may replace with a padded copy.
    std::string text = c.reply;
    std::vector<ObjectInfo> fast{ObjectInfo{}};
    std::string error;
    ASSERT_TRUE(parseObjectListText(text, fast, &error)) << error;
    EXPECT_EQ(records(fast), c.expected);
}

// Elements whose id ends up as zero are dropped, so seven ids in the third row give five records:
// 7.0 and false both read as 0. "12ab" stops at the first non-digit, and 4294967297 is 2^32 + 1,
// whose low 32 bits are 1. The last row is an object at the top level, which counts as a list
// without elements.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseObjectList,
    testing::Values(
        ListCase{R"([{"id": 5, "name": "a"}, {"name": "b"}, 17, {"id": 0}, null, [1]])", {{5, 0, "a", "", {}}}},
        ListCase{
            R"([{"id": 10, "name": "Z\u00fcrich", "class": "Container", "status": 3, "parents": [9], "x": {"y": [1]}}])",
            {{10, 3, "Z\xc3\xbcrich", "Container", {9}}}},
        // Ids by the program-wide number rule; a real is no id.
        ListCase{
            R"([{"id": "0x1A"}, {"id": "12ab"}, {"id": true}, {"id": 7.0}, {"id": false}, {"id": "-1"}, {"id": 4294967297}])",
            {{26, 0, "", "", {}},
             {12, 0, "", "", {}},
             {1, 0, "", "", {}},
             {4294967295u, 0, "", "", {}},
             {1, 0, "", "", {}}}},
        // Only integer parents count.
        ListCase{R"([{"id": 1, "parents": [1, "2", 3.5, null, {}, [], true, 4, -1]}])",
                 {{1, 0, "", "", {1, 4, 4294967295u}}}},
        ListCase{R"([{"id": 2, "parents": "7", "name": 5, "class": null, "status": "-3"}])", {{2, -3, "", "", {}}}},
        // Names are kept byte for byte, with slashes, backslashes, quotes and controls.
        ListCase{R"([{"id": 3, "name": "a/b\\c \"q\" \u001b[2J"}])", {{3, 0, "a/b\\c \"q\" \x1b[2J", "", {}}}},
        // A repeated member ends with its last value.
        ListCase{R"([{"id": 1, "id": 8, "name": "x", "name": "y"}])", {{8, 0, "y", "", {}}}},
        // Brackets and quotes inside strings do not end elements.
        ListCase{R"([ "a]", ["}", {"id": 9}], {"id": 2, "name": "x}]\"{", "parents": [[1], {"a": "]"}, 3]} ] )",
                 {{2, 0, "x}]\"{", "", {3}}}},
        ListCase{R"([])", {}}, ListCase{" \r\n[ ]\n", {}}, ListCase{R"({"id": 5})", {}}));

TEST(ParseObjectListText, MalformedRepliesFail)
{
    // The last two replies have balanced brackets and pass the split into elements; they fail when
    // simdjson reads the object itself. The others are already refused by the split.
    for (const char* reply : {"", "   ", "[", "]", "[{\"id\": 1},", "17", "\"text\"", "not json", "[1,]", "[,1]",
                              "[1 2]", "[1,,2]", "[{} {}]", "[{\"id\": 1}] x", "[\"unclosed]", "{\"a\": [}",
                              "[{\"id\": 1]}]", "[{\"id\": 1 \"name\": \"x\"}]", "[{\"id\": tru}]"})
    {
        std::string text = reply;
        std::vector<ObjectInfo> out{ObjectInfo{}};
        std::string error;
        EXPECT_FALSE(parseObjectListText(text, out, &error)) << reply;
        EXPECT_TRUE(out.empty()) << reply;
        EXPECT_EQ(error, "Empty or malformed response received from server") << reply;
    }
}

std::string listOf(const std::string& element, size_t count)
{
    std::string text = "[";
    // Room for a comma per element and two brackets: two "{}" elements reserve 8 bytes for the 7
    // of "[{},{}]".
    text.reserve(count * (element.size() + 1) + 2);
    for (size_t i = 0; i < count; ++i)
    {
        text += i == 0 ? "" : ",";
        text += element;
    }
    return text + "]";
}

// Each record takes several times the text of a small object: the number of objects is capped.
TEST(ParseObjectListText, ListsBeyondTheCapAreRefused)
{
    std::vector<ObjectInfo> out;
    std::string error;
    // Objects count towards the cap before they are read, so even "{}", which yields no record,
    // takes a place.
    std::string atCap = listOf("{}", kMaxListObjects);
    EXPECT_TRUE(parseObjectListText(atCap, out, &error)) << error;
    std::string beyond = listOf("{\"id\":1}", kMaxListObjects + 1);
    // The list is filled again so that the check for an empty one shows that a refusal clears it.
    out.assign(1, ObjectInfo{});
    EXPECT_FALSE(parseObjectListText(beyond, out, &error));
    EXPECT_EQ(error, "server sent a list of more than 2000000 objects");
    EXPECT_TRUE(out.empty());
}

TEST(ParseObjectListText, InterruptEndsTheReading)
{
    std::string text = listOf("{\"id\":1}", 10000);
    int asked = 0;
    std::vector<ObjectInfo> out;
    std::string error;
    // The callback is asked at index 0 and every 4096 objects after that. It agrees to stop on the
    // second call, at index 4096, when 4096 records are already in the list and have to be
    // discarded.
    EXPECT_FALSE(parseObjectListText(text, out, &error, [&asked] { return ++asked > 1; }));
    EXPECT_EQ(error, "Request cancelled");
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(asked, 2);
}

TEST(ParseObjectInfo, SingleObjectAndOddShapes)
{
    // A leading zero makes the id text octal: "017" is 8 + 7 = 15.
    JsonRef value(json_loads(R"({"id": "017", "status": -1, "name": "n", "class": "C", "parents": [3]})", 0, nullptr));
    ObjectInfo out;
    out.parents = {99};
    parseObjectInfo(value.get(), out);
    EXPECT_EQ(records({out}), (std::vector<Record>{{15, -1, "n", "C", {3}}}));

    JsonRef array(json_loads("[1, 2]", 0, nullptr));
    // The record from the first read is reused on purpose: a value without members must reset each
    // field, not leave the old ones.
    parseObjectInfo(array.get(), out);
    EXPECT_EQ(records({out}), (std::vector<Record>{{0, 0, "", "", {}}}));
}

} // namespace
