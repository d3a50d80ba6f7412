// SPDX-License-Identifier: Apache-2.0
// Script errors and results as the user reads them.
#include "scripts/script_text.h"

#include <gtest/gtest.h>

#include "util/json_ref.h"

namespace {

// Checks both formatters against tables of literal JSON. A row's JSON is parsed with jansson,
// handed to the formatter and compared whole with the expected text, so prefixes, spacing and the
// final line feed count too. A null JSON pointer in a row skips the parser and passes a null
// json_t, which is a different input from the JSON text null. A new case needs only a new row.
struct ErrorCase
{
    const char* aliasName;
    std::string text;
    const char* diagnostic; // JSON, or null for none
    std::string line;
};

class ScriptError : public testing::TestWithParam<ErrorCase>
{
};

TEST_P(ScriptError, Formats)
{
    const ErrorCase& c = GetParam();
    // JSON_DECODE_ANY lets a bare string such as "text" parse; by default jansson takes only an
    // array or object at the top level.
    JsonRef diagnostic(c.diagnostic ? json_loads(c.diagnostic, JSON_DECODE_ANY, nullptr) : nullptr);
    // Stops on a row whose JSON does not parse, which would otherwise be tested as if it had no
    // diagnostic.
    ASSERT_TRUE(c.diagnostic == nullptr || diagnostic) << c.diagnostic;
    EXPECT_EQ(formatScriptError(c.aliasName, c.text, diagnostic.get()), c.line);
}

// The lineNumber rows pin the lenient conversion: "0x1f" reads as 31, true as 1, and 4294967297
// (2^32 + 1) keeps its low 32 bits, giving 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptError,
    testing::Values(
        ErrorCase{nullptr, "Script execution failed", nullptr, "Script execution failed"},
        ErrorCase{"x", "Script execution failed", nullptr, "alias \"x\": Script execution failed"},
        ErrorCase{nullptr, "Failed", R"({"message": "Division by zero", "lineNumber": 3})",
                  "Failed (line 3): Division by zero"},
        ErrorCase{"dci", "Failed", R"({"message": "m", "lineNumber": 3})", "alias \"dci\": Failed (line 3): m"},
        ErrorCase{nullptr, "Failed", R"({"message": "m", "lineNumber": 0})", "Failed: m"},
        ErrorCase{nullptr, "Failed", R"({"message": "m", "lineNumber": -2})", "Failed: m"},
        ErrorCase{nullptr, "Failed", R"({"message": "m"})", "Failed: m"},
        ErrorCase{nullptr, "Failed", R"({"message": "m", "lineNumber": "0x1f"})", "Failed (line 31): m"},
        ErrorCase{nullptr, "Failed", R"({"message": "m", "lineNumber": true})", "Failed (line 1): m"},
        ErrorCase{nullptr, "Failed", R"({"message": "m", "lineNumber": 4294967297})", "Failed (line 1): m"},
        ErrorCase{nullptr, "Failed", R"({"message": "", "lineNumber": 3})", "Failed"},
        ErrorCase{nullptr, "Failed", R"({"message": 5, "lineNumber": 3})", "Failed"},
        ErrorCase{nullptr, "Failed", R"({"error": {"message": "inner", "lineNumber": 2}, "message": "outer"})",
                  "Failed (line 2): inner"},
        // an "error" that is no object is not followed
        ErrorCase{nullptr, "Failed", R"({"error": "x", "message": "outer"})", "Failed: outer"},
        ErrorCase{nullptr, "Failed", R"([1])", "Failed"}, ErrorCase{nullptr, "Failed", R"("text")", "Failed"},
        // server text cannot steer the terminal nor start a line of its own
        ErrorCase{nullptr, "Bad\x1b[2J\r", R"({"message": "a\u0007b\u007f\tc\nd"})", "Bad?[2J?: a?b?\tc\\nd"}));

struct ResultCase
{
    const char* value; // JSON, or null for none
    std::string printed;
};

class ScriptResult : public testing::TestWithParam<ResultCase>
{
};

TEST_P(ScriptResult, Formats)
{
    JsonRef value(GetParam().value ? json_loads(GetParam().value, JSON_DECODE_ANY | JSON_ALLOW_NUL, nullptr) : nullptr);
    EXPECT_EQ(formatScriptResult(value.get()), GetParam().printed) << (GetParam().value ? GetParam().value : "none");
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptResult,
                         testing::Values(ResultCase{nullptr, ""}, ResultCase{"null", ""}, ResultCase{"42", "42\n"},
                                         ResultCase{"-1.5", "-1.5\n"}, ResultCase{"true", "true\n"},
                                         ResultCase{R"("text")", "text\n"}, ResultCase{R"("")", "\n"},
                                         ResultCase{R"("a\nb")", "a\nb\n"},
                                         ResultCase{R"("\u00fc\u0000x")", std::string("\xc3\xbc\0x\n", 5)},
                                         ResultCase{"[]", "[]\n"},
                                         ResultCase{R"({"a": [1, "x"], "b": {}})",
                                                    "{\n  \"a\": [\n    1,\n    \"x\"\n  ],\n  \"b\": {}\n}\n"}));

} // namespace
