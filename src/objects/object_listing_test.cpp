// SPDX-License-Identifier: Apache-2.0
// The children listing: columns, status names and colours, plain output.
#include "objects/object_listing.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "terminal/output.h"

namespace {

// Compares whole listing texts byte for byte: column widths, line order, the colour of each status
// and the cleaning of server text. Small helpers build the records and pair them with an order in
// a ChildrenList, so no request is involved. Each test sets the global plain-output switch itself,
// and the fixture puts the old value back.
ObjectInfo object(uint32_t id, const std::string& objectClass, int32_t status, const std::string& name)
{
    ObjectInfo o;
    o.id = id;
    o.objectClass = objectClass;
    o.status = status;
    o.name = name;
    return o;
}

// The records in the order given.
ChildrenList inOrder(std::vector<ObjectInfo> records)
{
    // Entry i is the index of the record printed on line i, so 0, 1, 2 prints the records as they
    // lie.
    std::vector<uint32_t> order(records.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    return ChildrenList(std::move(records), std::move(order));
}

std::string listingText(std::vector<ObjectInfo> records)
{
    return ::listingText(inOrder(std::move(records)));
}

// Reads the switch before the test body runs and restores it on destruction, so a test that fails
// halfway does not change the output mode of the next one.
class Listing : public testing::Test
{
protected:
    ~Listing() override { g_plainOutput = saved; }
    bool saved = g_plainOutput;
};

TEST_F(Listing, PlainColumns)
{
    g_plainOutput = true;
    EXPECT_EQ(listingText({}), "");
    // Container, with 9 bytes, makes the class column 11 wide. The ten-digit id overflows its
    // eight columns and pushes its own line to the right instead of being cut. Status -1 has no
    // name of its own, and an empty class or name still leaves its padding.
    std::vector<ObjectInfo> children{object(12, "Node", 0, "web01"), object(4294967295u, "Container", 4, "a/b"),
                                     object(7, "", -1, "")};
    EXPECT_EQ(listingText(children),
              "      12  Node       Normal     web01\n"
              "4294967295  Container  Critical   a/b\n"
              "       7             Unknown    \n");
    // Classes all shorter than five bytes: width 7.
    EXPECT_EQ(listingText({object(1, "ab", 9, "x")}), "       1  ab     Unknown    x\n");
}

TEST_F(Listing, LinesFollowTheOrderNotTheRecords)
{
    // The widest class comes last in the order, and is counted all the same.
    g_plainOutput = true;
    std::vector<ObjectInfo> records{object(1, "Node", 0, "b"), object(2, "Interface", 0, "c"),
                                    object(3, "Node", 0, "a")};
    // The order holds indices, not ids: index 2 is the record with id 3, which is printed first.
    EXPECT_EQ(::listingText(ChildrenList(records, {2, 0, 1})),
              "       3  Node       Normal     a\n"
              "       1  Node       Normal     b\n"
              "       2  Interface  Normal     c\n");
}

TEST_F(Listing, StatusNamesAndColours)
{
    g_plainOutput = false;
    const char* expected[][2] = {{"Normal", "32"},    {"Warning", "36"},    {"Minor", "33"},
                                 {"Major", "33;1"},   {"Critical", "31;1"}, {"Unknown", "90"},
                                 {"Unmanaged", "90"}, {"Disabled", "90"},   {"Testing", "35"}};
    for (int32_t status = 0; status <= 8; ++status)
    {
        std::string name = expected[status][0];
        // The padding counts the visible name and not the escape bytes around it: Normal has 6
        // letters, so 5 spaces fill the 11 columns.
        std::string line = "       1  Node   \x1b[" + std::string(expected[status][1]) + "m" + name + "\x1b[0m" +
                           std::string(11 - name.size(), ' ') + "n\n";
        EXPECT_EQ(listingText({object(1, "Node", status, "n")}), line) << status;
    }
    EXPECT_EQ(listingText({object(1, "Node", 99, "n")}), "       1  Node   \x1b[90mUnknown\x1b[0m    n\n");
}

TEST_F(Listing, ServerTextCannotReachTheTerminalAsControls)
{
    g_plainOutput = true;
    // ESC, BEL and the line feed become one question mark each, and so does the two-byte C1
    // control at the end. What followed an ESC stays as ordinary text. The class is padded by its
    // cleaned length, 5 bytes in a column of 7.
    std::string text = listingText({object(3, "C\x1b[1m", 0, "x\x1b]0;t\x07\ny\xc2\x9b")});
    EXPECT_EQ(text, "       3  C?[1m  Normal     x?]0;t??y?\n");
}

} // namespace
