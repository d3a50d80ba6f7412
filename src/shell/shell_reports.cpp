// SPDX-License-Identifier: Apache-2.0
// The rows of the shell's reports for the data formats.
#include "shell/shell_reports.h"

#include "objects/object_listing.h"
#include "objects/object_path.h"

namespace {

// The cells must keep the order of the names in objectColumns(), as they are matched by position
// alone. The status fills two of them: its number and the name that statusDisplay() gives for it.
std::vector<ReportValue> objectRow(const ObjectInfo& object, std::string path)
{
    return {ReportValue::number(object.id),
            ReportValue::text(object.name),
            ReportValue::text(object.objectClass),
            ReportValue::number(object.status),
            ReportValue::text(statusDisplay(object.status).name),
            ReportValue::text(std::move(path))};
}

// Starts both object reports with the same columns and no rows, so an empty list still yields the
// column names.
Report objectColumns()
{
    return Report{{"id", "name", "class", "status", "status_name", "path"}, {}};
}

// An id of 0 means there is none, so it becomes null and not the number 0.
ReportValue idOrNull(uint32_t id)
{
    return id != 0 ? ReportValue::number(id) : ReportValue::null();
}

} // namespace

Report objectsReport(std::span<const ObjectInfo> objects, std::span<const ObjectPath> paths)
{
    Report report = objectColumns();
    // Stops at the shorter of the two spans: an object without a path gets no row.
    for (size_t i = 0; i < objects.size() && i < paths.size(); ++i)
        report.rows.push_back(objectRow(objects[i], pathText(paths[i])));
    return report;
}

Report childrenReport(const ChildrenList& children, const ObjectPath& parent)
{
    Report report = objectColumns();
    // Empty at the root, so the "/" added for each child gives "/a" there for a child "a".
    std::string prefix = parent.empty() ? std::string() : pathText(parent);
    for (const ObjectInfo& child : children)
        report.rows.push_back(objectRow(child, prefix + "/" + escapePathName(child.name)));
    return report;
}

Report locationReport(const ObjectPath& location)
{
    // At the root there is no last element, so the emptiness test must come before back().
    return Report{
        {"path", "id"},
        {{ReportValue::text(pathText(location)), ReportValue::number(location.empty() ? 0 : location.back().id)}}};
}

Report statusReport(const StatusFacts& facts)
{
    // Guards both uses of back() below: at the root the id is 0 and the class null.
    const bool atRoot = facts.location.empty();
    return Report{
        {"server", "user", "location", "location_id", "location_class", "mode", "chat", "incident", "console",
         "session_age"},
        {{ReportValue::text(facts.server), facts.user.empty() ? ReportValue::null() : ReportValue::text(facts.user),
          ReportValue::text(pathText(facts.location)), ReportValue::number(atRoot ? 0 : facts.location.back().id),
          atRoot ? ReportValue::null() : ReportValue::text(facts.location.back().objectClass),
          ReportValue::text(modeName(facts.mode)), idOrNull(facts.chatId), idOrNull(facts.incidentId),
          ReportValue::flag(facts.consoleOpen),
          facts.sessionAge >= 0 ? ReportValue::number(facts.sessionAge) : ReportValue::null()}}};
}

Report resultReport(const std::string& jsonText, std::string plain)
{
    Report report{{"value"}, {}, true};
    report.rows.push_back({ReportValue::json(jsonText, std::move(plain))});
    return report;
}

Report answerReport(const std::string& answer)
{
    return Report{{"answer"}, {{ReportValue::text(answer)}}};
}

// "a\n\nb\n" gives the rows "a", "" and "b": an empty line keeps its row, a final newline adds
// none, and empty text gives no rows.
Report textLinesReport(const std::string& text)
{
    Report report{{"text"}, {}};
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        // A last line without a newline runs to the end; start then passes the size and the loop
        // stops.
        if (end == std::string::npos)
            end = text.size();
        report.rows.push_back({ReportValue::text(text.substr(start, end - start))});
        start = end + 1;
    }
    return report;
}
