// SPDX-License-Identifier: Apache-2.0
// Reports as JSON lines and tab-separated values, and script output as line records.
#include "shell/report_writer.h"

#include <gtest/gtest.h>

namespace {

// Compares rendered reports and line records with their exact expected text. The sample report
// serves the check of all three formats, and tables of cases cover field escaping and line
// splitting. The line tests collect each sink call as one vector entry, so they also fix how the
// output is divided between calls. They look at the records before and after finish(), which tells
// completed lines from text still held back.
Report sample()
{
    Report report{{"id", "name", "value"}, {}};
    // The tab and backslash must be escaped in both formats, while the JSON array must pass
    // through unquoted.
    report.rows.push_back({ReportValue::number(7), ReportValue::text("a\tb\\c"), ReportValue::json("[1,2]", "[1,2]")});
    report.rows.push_back({ReportValue::number(-1), ReportValue::text("x\ny"), ReportValue::null()});
    return report;
}

TEST(ReportWriterTest, JsonLinesAndTable)
{
    EXPECT_EQ(renderReport(OutputFormat::Json, sample()),
              "{\"id\":7,\"name\":\"a\\tb\\\\c\",\"value\":[1,2]}\n"
              "{\"id\":-1,\"name\":\"x\\ny\",\"value\":null}\n");
    EXPECT_EQ(renderReport(OutputFormat::Tsv, sample()),
              "id\tname\tvalue\n"
              "7\ta\\tb\\\\c\t[1,2]\n"
              "-1\tx\\ny\t\n");
    EXPECT_EQ(renderReport(OutputFormat::Text, sample()), "");
    // A table with no rows still names its columns; JSON lines have nothing to say.
    EXPECT_EQ(renderReport(OutputFormat::Tsv, Report{{"path", "id"}, {}}), "path\tid\n");
    EXPECT_EQ(renderReport(OutputFormat::Json, Report{{"path", "id"}, {}}), "");
}

TEST(ReportWriterTest, BareValuesAreTheValueItself)
{
    // The third initializer sets bareValue, so JSON lines hold the values without the column name.
    Report report{{"value"}, {}, true};
    report.rows.push_back({ReportValue::json("\"s\"", "s")});
    report.rows.push_back({ReportValue::json("null", "")});
    EXPECT_EQ(renderReport(OutputFormat::Json, report), "\"s\"\nnull\n");
    // The table shows the string without quotes and the null as an empty line under the header.
    EXPECT_EQ(renderReport(OutputFormat::Tsv, report), "value\ns\n\n");
}

TEST(ReportWriterTest, TableFieldEscapes)
{
    struct Case
    {
        std::string field;
        std::string escaped;
    };
    // The case with a zero byte gives its length, 12, because a plain literal would end at that
    // byte. The last case checks that UTF-8 bytes are left alone.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a\tb", "a\\tb"},
        {"l1\nl2\r\n", "l1\\nl2\\r\\n"},
        {"C:\\dir\\", "C:\\\\dir\\\\"},
        {"\\t", "\\\\t"}, // a backslash before a letter stays told apart from a tab
        {std::string("esc\x1b[1m nul\0", 12), "esc\\x1b[1m nul\\x00"},
        {"Z\xc3\xbcrich", "Z\xc3\xbcrich"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escapeTableField(c.field), c.escaped) << c.escaped;
}

TEST(ReportWriterTest, OutputLinesPerCompletedLine)
{
    struct Case
    {
        OutputFormat format;
        std::vector<std::string> pieces;
        std::vector<std::string> beforeFinish;
        std::vector<std::string> all;
    };
    // In the first case "tw" waits for "o" to complete "two", the empty piece changes nothing, and
    // the last piece ends an empty line and leaves "three" for finish(). In the table case only
    // the first record carries the header.
    const Case cases[] = {
        {OutputFormat::Json,
         {"one\ntw", "o\n", "", "\nthree"},
         {"{\"output\":\"one\"}\n", "{\"output\":\"two\"}\n", "{\"output\":\"\"}\n"},
         {"{\"output\":\"one\"}\n", "{\"output\":\"two\"}\n", "{\"output\":\"\"}\n", "{\"output\":\"three\"}\n"}},
        {OutputFormat::Tsv, {"a\tb\nc", "\n"}, {"output\na\\tb\n", "c\n"}, {"output\na\\tb\n", "c\n"}},
        {OutputFormat::Json, {"no end"}, {}, {"{\"output\":\"no end\"}\n"}},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> written;
        OutputLines lines(c.format, [&](std::string_view record) { written.emplace_back(record); });
        for (const std::string& piece : c.pieces)
            lines.write(piece);
        EXPECT_EQ(written, c.beforeFinish);
        lines.finish();
        lines.finish(); // nothing is written twice
        EXPECT_EQ(written, c.all);
    }
}

TEST(ReportWriterTest, OutputLineWithoutEndIsWrittenInBoundedPieces)
{
    std::vector<std::string> written;
    OutputLines lines(OutputFormat::Tsv, [&](std::string_view record) { written.emplace_back(record); });
    // One piece is 524289 bytes, under the limit; two make 1048578, which is 2 over it.
    const std::string piece(OutputLines::kLineLimit / 2 + 1, 'x');
    lines.write(piece);
    EXPECT_TRUE(written.empty());
    lines.write(piece);
    ASSERT_EQ(written.size(), 1u);
    // The size is the header line, a full piece and the closing line feed: 7 + 1048576 + 1.
    EXPECT_EQ(written[0].size(), std::string("output\n").size() + OutputLines::kLineLimit + 1);
    lines.finish();
    ASSERT_EQ(written.size(), 2u);
    // The 2 bytes over the limit come out at the end, without a second header.
    EXPECT_EQ(written[1], "xx\n");
}

// Names are case-sensitive, so "JSON" is as unknown as an empty name.
TEST(ReportWriterTest, FormatNames)
{
    EXPECT_EQ(parseOutputFormat("json"), OutputFormat::Json);
    EXPECT_EQ(parseOutputFormat("tsv"), OutputFormat::Tsv);
    EXPECT_EQ(parseOutputFormat("text"), OutputFormat::Text);
    EXPECT_EQ(parseOutputFormat("JSON"), std::nullopt);
    EXPECT_EQ(parseOutputFormat(""), std::nullopt);
}

} // namespace
