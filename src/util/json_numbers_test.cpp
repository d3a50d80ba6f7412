// SPDX-License-Identifier: Apache-2.0
// Numbers read from JSON members of every type.
#include "util/json_numbers.h"

#include <gtest/gtest.h>

#include "util/json_ref.h"

namespace {

// One member text and what both readers must give for it. `narrow` is `wide` cut to its low 32
// bits, so 4294967297 (2^32 + 1) pairs with 1.
struct NumberCase
{
    const char* member; // JSON text of the member "n"; null: no member
    int64_t wide;
    int32_t narrow;
};

class ReadJsonNumber : public testing::TestWithParam<NumberCase>
{
};

TEST_P(ReadJsonNumber, FollowsTheProgramWideRule)
{
    const NumberCase& c = GetParam();
    // The member text is pasted in as it stands, so string cases bring their own quotes.
    std::string text = c.member ? std::string("{\"n\": ") + c.member + "}" : "{}";
    JsonRef object(json_loads(text.c_str(), 0, nullptr));
    // A text that failed to parse would read as 0 and let the cases expecting 0 pass.
    ASSERT_TRUE(object);
    EXPECT_EQ(readJsonInt64(object.get(), "n"), c.wide);
    EXPECT_EQ(readJsonInt32(object.get(), "n"), c.narrow);
}

// Base 0 reads "0x1F" as hexadecimal and "017" as octal; 1.9 is a JSON real, neither integer nor
// string, and so gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, ReadJsonNumber,
                         testing::Values(NumberCase{"42", 42, 42}, NumberCase{"-7", -7, -7},
                                         NumberCase{"4294967297", 4294967297, 1}, // low 32 bits only
                                         NumberCase{"\"0x1F\"", 31, 31}, NumberCase{"\"017\"", 15, 15},
                                         NumberCase{"\"  -12abc\"", -12, -12}, NumberCase{"\"-1\"", -1, -1},
                                         NumberCase{"\"abc\"", 0, 0}, NumberCase{"true", 1, 1},
                                         NumberCase{"false", 0, 0}, NumberCase{"1.9", 0, 0}, NumberCase{"null", 0, 0},
                                         NumberCase{"[1]", 0, 0}, NumberCase{nullptr, 0, 0}));

// The look-up yields null for an array or a null object, and null passes none of the type checks.
TEST(ReadJsonNumberOf, NonObjectGivesZero)
{
    JsonRef array(json_loads("[5]", 0, nullptr));
    EXPECT_EQ(readJsonInt64(array.get(), "n"), 0);
    EXPECT_EQ(readJsonInt64(nullptr, "n"), 0);
}

} // namespace
