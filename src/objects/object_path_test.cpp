// The text form of locations.
#include "objects/object_path.h"

#include <gtest/gtest.h>

namespace {

struct EscapeCase
{
    std::string name;
    std::string escaped;
};

class EscapeNames : public testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeNames, BackslashBeforeSlashAndBackslash)
{
    EXPECT_EQ(escapePathName(GetParam().name), GetParam().escaped);
}

INSTANTIATE_TEST_SUITE_P(Cases, EscapeNames, testing::Values(
    EscapeCase{"", ""},
    EscapeCase{"web01", "web01"},
    EscapeCase{"a/b", "a\\/b"},
    EscapeCase{"a\\b", "a\\\\b"},
    EscapeCase{"//", "\\/\\/"},
    EscapeCase{"Z\xc3\xbcrich /x", "Z\xc3\xbcrich \\/x"}));

TEST(LocationText, RootAndPath)
{
    ObjectPath path;
    EXPECT_EQ(locationText(path), "/");
    for (const char* name : {"Infrastructure", "Servers", "web/01"})
    {
        ObjectInfo object;
        object.name = name;
        path.push_back(object);
    }
    EXPECT_EQ(locationText(path), "/Infrastructure/Servers/web\\/01");
}

} // namespace
