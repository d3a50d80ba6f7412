// The text form of locations.
#include "objects/object_path.h"

#include "shell/shell_test_support.h"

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

using LocationText = ShellTest;

TEST_F(LocationText, RootAndPath)
{
    Shell& s = makeShell();
    EXPECT_EQ(s.locationText(), "/");
    for (const char* name : {"Infrastructure", "Servers", "web/01"})
    {
        ObjectInfo object;
        object.name = name;
        s.location.push_back(object);
    }
    EXPECT_EQ(s.locationText(), "/Infrastructure/Servers/web\\/01");
    EXPECT_EQ(s.promptText(), "127.0.0.1:9:/Infrastructure/Servers/web\\/01");
}

} // namespace
