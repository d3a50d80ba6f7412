// SPDX-License-Identifier: Apache-2.0
// Reports as JSON lines or tab-separated values.
#include "shell/report_writer.h"

#include "util/json_text.h"

// Renders finished reports and streamed output as JSON lines or tab-separated values.
// renderReport() builds the whole text of a report in one string, while OutputLines takes text in
// pieces of any size and hands a record to its sink as each line completes. Both use the same
// string escaping for JSON and for tables. A user of OutputLines must end with finish(), or text
// after the last line feed stays unwritten. Format names are matched exactly, and an unknown one
// gives no value.
std::optional<OutputFormat> parseOutputFormat(std::string_view name)
{
    if (name == "text")
        return OutputFormat::Text;
    if (name == "json")
        return OutputFormat::Json;
    if (name == "tsv")
        return OutputFormat::Tsv;
    return std::nullopt;
}

void ReportValue::appendJson(std::string& out) const
{
    switch (m_kind)
    {
    case Kind::Null:
        out += "null";
        break;
    case Kind::Text:
        appendJsonOutputString(out, m_plain);
        break;
    case Kind::Number:
    // The plain text of numbers and flags, such as -1 or true, is already valid JSON, so it goes
    // out without quotes.
    case Kind::Flag:
        out += m_plain;
        break;
    case Kind::Json:
        out += m_json;
        break;
    }
}

std::string escapeTableField(std::string_view field)
{
    static const char kHexDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(field.size());
    for (char c : field)
    {
        // Where char is signed, bytes of 0x80 and above are negative and would pass the test for
        // control characters. As unsigned values they are copied unchanged, which keeps UTF-8 text
        // intact.
        const auto byte = static_cast<unsigned char>(c);
        switch (c)
        {
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F)
            {
                out += "\\x";
                // The high half comes first: 0x1B gives 1 and then b, so the field shows \x1b.
                out += kHexDigits[byte >> 4];
                out += kHexDigits[byte & 0xF];
            }
            else
                out += c;
        }
    }
    return out;
}

namespace {

void appendTableLine(std::string& out, const std::vector<std::string>& fields)
{
    for (size_t i = 0; i < fields.size(); ++i)
    {
        if (i > 0)
            out += '\t';
        out += escapeTableField(fields[i]);
    }
    out += '\n';
}

void appendTableRow(std::string& out, const std::vector<ReportValue>& row)
{
    std::vector<std::string> fields;
    fields.reserve(row.size());
    for (const ReportValue& value : row)
        fields.push_back(value.plain());
    appendTableLine(out, fields);
}

void appendJsonRow(std::string& out, const std::vector<std::string>& columns, const std::vector<ReportValue>& row,
                   bool bareValue)
{
    // Only the first value is written in this form; a row without values falls through to an empty
    // object.
    if (bareValue && !row.empty())
        row.front().appendJson(out);
    else
    {
        out += '{';
        // The shorter of the two lists decides: three columns with two values give an object with
        // two keys.
        for (size_t i = 0; i < columns.size() && i < row.size(); ++i)
        {
            if (i > 0)
                out += ',';
            appendJsonOutputString(out, columns[i]);
            out += ':';
            row[i].appendJson(out);
        }
        out += '}';
    }
    out += '\n';
}

} // namespace

std::string renderReport(OutputFormat format, const Report& report)
{
    std::string out;
    switch (format)
    {
    case OutputFormat::Text:
        break;
    case OutputFormat::Json:
        for (const auto& row : report.rows)
            appendJsonRow(out, report.columns, row, report.bareValue);
        break;
    case OutputFormat::Tsv:
        appendTableLine(out, report.columns);
        for (const auto& row : report.rows)
            appendTableRow(out, row);
        break;
    }
    return out;
}

OutputLines::OutputLines(OutputFormat format, Sink sink) : m_format(format), m_sink(std::move(sink)) {}

void OutputLines::emit(std::string_view line)
{
    std::string out;
    if (m_format == OutputFormat::Tsv)
    {
        // The header travels in the same sink call as the first record, so a run that prints
        // nothing writes no header either.
        if (!m_headerWritten)
            out = "output\n";
        m_headerWritten = true;
        out += escapeTableField(line);
        out += '\n';
    }
    else
    {
        out = "{\"output\":";
        appendJsonOutputString(out, line);
        out += "}\n";
    }
    m_sink(out);
}

void OutputLines::write(std::string_view text)
{
    while (!text.empty())
    {
        const size_t end = text.find('\n');
        if (end == std::string_view::npos)
        {
            m_pending.append(text);
            // After this loop less than one full piece is pending. With 1048578 bytes held, one
            // piece of 1048576 is written and 2 bytes stay.
            while (m_pending.size() >= kLineLimit)
            {
                emit(std::string_view(m_pending).substr(0, kLineLimit));
                m_pending.erase(0, kLineLimit);
            }
            return;
        }
        // A line that lies wholly in this piece is emitted without a copy into the pending buffer.
        if (m_pending.empty())
            emit(text.substr(0, end));
        else
        {
            m_pending.append(text.substr(0, end));
            emit(m_pending);
            m_pending.clear();
        }
        // The line feed is dropped with its line, so two in a row produce a record with empty
        // text.
        text.remove_prefix(end + 1);
    }
}

void OutputLines::finish()
{
    // Text that ended with a line feed leaves nothing pending, so no extra empty record follows
    // it.
    if (!m_pending.empty())
        emit(m_pending);
    m_pending.clear();
}
