// SPDX-License-Identifier: Apache-2.0
// Where the shell's reports go: their text at the prompt and in text format, their rows through
// the report writer in the data formats.
#include "shell/shell.h"
#include "objects/object_path.h"
#include "shell/shell_reports.h"
#include "terminal/terminal_io.h"

void Shell::writeReport(const std::function<Report()>& rows, const std::function<std::string()>& text, bool paged)
{
    if (m_format != OutputFormat::Text)
    {
        writeToTerminal(renderReport(m_format, rows()));
        flushStandardOutput();
        return;
    }
    const std::string written = text();
    if (written.empty())
        return;
    if (paged)
        m_pager.write(written);
    else
        writeToTerminal(written);
}

void Shell::writeTextReport(const std::string& text)
{
    writeReport([&text] { return textLinesReport(text); }, [&text] { return text; }, true);
}

void Shell::writeLocation(bool asText)
{
    writeReport([this] { return locationReport(m_location); },
                [this, asText] { return asText ? locationText(m_location) + "\n" : std::string(); });
}
