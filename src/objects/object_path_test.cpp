// SPDX-License-Identifier: Apache-2.0
// The text form of locations.
#include "objects/object_path.h"

#include <gtest/gtest.h>

namespace {

// Checks escaping, location text, path parsing and name comparison, mostly against tables of
// inputs and expected results. A row struct holds one case, a parameterised fixture hands it to
// the test body through GetParam, and the instantiation after the body supplies the rows. The
// location tests build their ObjectPath by hand instead.
struct EscapeCase
{
    std::string name;
    std::string escaped;
};

class EscapeNames : public testing::TestWithParam<EscapeCase>
{
};

TEST_P(EscapeNames, BackslashBeforeSlashAndBackslash)
{
    EXPECT_EQ(escapePathName(GetParam().name), GetParam().escaped);
}

// C++ literals double the backslash, so the expected "a\\/b" is four bytes: a, backslash, slash,
// b. The two-byte letter in the last row passes unchanged, as no byte of a multi-byte UTF-8
// sequence equals a slash or backslash.
INSTANTIATE_TEST_SUITE_P(Cases, EscapeNames,
                         testing::Values(EscapeCase{"", ""}, EscapeCase{"web01", "web01"}, EscapeCase{"a/b", "a\\/b"},
                                         EscapeCase{"a\\b", "a\\\\b"}, EscapeCase{"//", "\\/\\/"},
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
    // The slash inside the third name is escaped, so parsePath would read it back as part of one
    // component.
    EXPECT_EQ(locationText(path), "/Infrastructure/Servers/web\\/01");
}

TEST(LocationText, ControlCharactersInNamesAreHarmless)
{
    ObjectInfo object;
    // ESC, BEL and the newline each come out as one question mark; the printable text between them
    // stays.
    object.name = "evil\x1b]0;title\x07\nname";
    EXPECT_EQ(locationText({object}), "/evil?]0;title??name");
}

struct ParseCase
{
    std::string text;
    bool absolute;
    std::vector<std::string> components;
};

class ParsePath : public testing::TestWithParam<ParseCase>
{
};

TEST_P(ParsePath, SplitsAtUnescapedSlashes)
{
    ParsedPath parsed = parsePath(GetParam().text);
    EXPECT_EQ(parsed.absolute, GetParam().absolute);
    EXPECT_EQ(parsed.components, GetParam().components);
}

// Runs of slashes give no empty components. A backslash at the very end has no byte to take, so it
// stays in the name. Trimming comes before the quotes are dropped, and a lone quote is too short
// to be a pair, so it is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePath,
    testing::Values(
        ParseCase{"", false, {}}, ParseCase{" \t\r\n", false, {}}, ParseCase{"\"\"", false, {}},
        ParseCase{"/", true, {}}, ParseCase{"//a///b/", true, {"a", "b"}}, ParseCase{"a\\/b", false, {"a/b"}},
        ParseCase{"a\\\\b", false, {"a\\b"}}, ParseCase{"a\\", false, {"a\\"}},
        ParseCase{"\\./x/..", false, {".", "x", ".."}},
        ParseCase{"  \"/Infrastructure Services/web server 1\"  ", true, {"Infrastructure Services", "web server 1"}},
        ParseCase{"\"a b", false, {"\"a b"}}, ParseCase{"\"a\"b\"", false, {"a\"b"}}, ParseCase{"\"", false, {"\""}},
        ParseCase{"Z\xc3\xbcrich/\xce\xa9mega", false, {"Z\xc3\xbcrich", "\xce\xa9mega"}}));

struct MatchCase
{
    std::string objectName;
    std::string text;
    bool match;
};

class NamesMatch : public testing::TestWithParam<MatchCase>
{
};

TEST_P(NamesMatch, IgnoresCasePerCodePoint)
{
    EXPECT_EQ(namesMatch(GetParam().objectName, GetParam().text), GetParam().match)
        << GetParam().objectName << " / " << GetParam().text;
}

// An empty text is a prefix of "a" but leaves one byte of the name over, so it is no match.
// "bad\xc3" fails because the stray byte becomes 0x1100C3, while the valid pair folds to U+00E4.
// The "stra...e" literal is split because the hex escape would otherwise take the "e" as a further
// digit.
INSTANTIATE_TEST_SUITE_P(Cases, NamesMatch,
                         testing::Values(MatchCase{"server", "server", true}, MatchCase{"Server", "SERVER", true},
                                         MatchCase{"", "", true}, MatchCase{"a", "", false},
                                         MatchCase{"srv", "srv1", false},
                                         MatchCase{"\xc3\xa4rger", "\xc3\x84RGER", true}, // ärger, ÄRGER
                                         MatchCase{"\xce\xa9mega", "\xcf\x89MEGA", true}, // Ωmega, ωMEGA
                                         MatchCase{"\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0",
                                                   "\xd0\xbc\xd0\x9e\xd0\xa1\xd0\x9a\xd0\x92\xd0\x90", true}, // Москва
                                         MatchCase{"\xc3\xa4", "a", false},
                                         MatchCase{"stra\xc3\x9f"
                                                   "e",
                                                   "STRASSE", false},           // no multi-character folding
                                         MatchCase{"bad\xff", "BAD\xff", true}, // invalid bytes match themselves
                                         MatchCase{"bad\xff", "BAD\xfe", false},
                                         MatchCase{"bad\xc3", "BAD\xc3\x84", false}, MatchCase{"x\xc3", "X", false}));

} // namespace
