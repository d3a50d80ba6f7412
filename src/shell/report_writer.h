// SPDX-License-Identifier: Apache-2.0
// Reports as data for other programs: commands hand over their rows, and this renders them
// as JSON lines (one value per line) or as tab-separated values (a header, then the rows).
// The text form of each report stays with its command.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class OutputFormat
{
    Text,
    Json,
    Tsv,
};

// "text", "json" or "tsv".
std::optional<OutputFormat> parseOutputFormat(std::string_view name);

// One field of a row.
class ReportValue
{
public:
    enum class Kind
    {
        Null,
        Text,
        Number,
        Flag,
        Json, // a value as the server wrote it
    };

    static ReportValue null() { return ReportValue(Kind::Null, {}, {}); }
    static ReportValue text(std::string text) { return ReportValue(Kind::Text, std::move(text), {}); }
    static ReportValue number(int64_t number) { return ReportValue(Kind::Number, std::to_string(number), {}); }
    static ReportValue flag(bool set) { return ReportValue(Kind::Flag, set ? "true" : "false", {}); }
    // `jsonText`: valid JSON on one line; `plain`: what a table shows of it (a string's text).
    static ReportValue json(std::string jsonText, std::string plain)
    {
        return ReportValue(Kind::Json, std::move(plain), std::move(jsonText));
    }

    Kind kind() const { return m_kind; }
    // The field as a table shows it; empty for null.
    const std::string& plain() const { return m_plain; }
    void appendJson(std::string& out) const;

private:
    ReportValue(Kind kind, std::string plain, std::string json)
        : m_kind(kind),
          m_plain(std::move(plain)),
          m_json(std::move(json))
    {
    }

    Kind m_kind;
    std::string m_plain;
    std::string m_json;
};

struct Report
{
    // The JSON keys and the table's header.
    std::vector<std::string> columns;
    std::vector<std::vector<ReportValue>> rows;
    // JSON lines hold each row's one value itself rather than an object (an expression's result).
    bool bareValue = false;
};

// The report as JSON lines or as a table; Text renders nothing (the command writes its own).
std::string renderReport(OutputFormat format, const Report& report);

// A table field: tab, line feed, carriage return and backslash as \t, \n, \r and \\; the other
// control characters (the escape character among them) as \xHH.
std::string escapeTableField(std::string_view field);

// A script's or console command's printed text as records of one column "output", one for each
// completed line (the line feed is not part of it); a line still open is written by finish().
// A line longer than the limit is written in pieces of that size, so memory stays bounded.
class OutputLines
{
public:
    using Sink = std::function<void(std::string_view text)>;
    static constexpr size_t kLineLimit = 1 << 20;

    OutputLines(OutputFormat format, Sink sink);
    void write(std::string_view text);
    void finish();

private:
    void emit(std::string_view line);

    OutputFormat m_format;
    Sink m_sink;
    std::string m_pending;
    bool m_headerWritten = false;
};
