// SPDX-License-Identifier: Apache-2.0
// Long reports at the terminal through the user's pager: ORVANE_PAGER, else PAGER, else
// "less -FRX", started without a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class Pager
{
public:
    // No pager: everything is written directly.
    Pager() = default;
    // The program and its arguments; no words, no pager.
    explicit Pager(std::vector<std::string> command) : m_command(std::move(command)) {}

    // The pager the environment chooses: ORVANE_PAGER, else PAGER, else "less -FRX". A value
    // that is set but empty (or only blanks, or has an unclosed quote) chooses none.
    static Pager fromEnvironment();

    const std::vector<std::string>& command() const { return m_command; }

    // Writes a report (text ready for the terminal). When standard output is a terminal and the
    // text needs more rows than the terminal has above the prompt, it goes through the pager;
    // otherwise, or when the pager cannot be started, it is written directly. Leaving the pager
    // before the end ends the report quietly.
    void write(std::string_view text) const;

private:
    std::vector<std::string> m_command;
};

// Splits a command into words as a shell does, without expanding anything: blanks separate
// words, single quotes keep everything, double quotes keep everything but a backslash before
// '"', '\\', '$' or '`', and a backslash outside quotes keeps the next character. False when a
// quote is left open.
bool splitCommandWords(std::string_view text, std::vector<std::string>& words);

// Rows that the text takes on a terminal `columns` wide: each line at least one, a long line
// wrapped; escape sequences take no room. A final line end adds no row.
size_t terminalRowsNeeded(std::string_view text, size_t columns);

// Starts `command` and writes `text` to its standard input, then waits for it to end; false
// when it cannot be started (the caller then writes the text itself). Platform part.
bool pageText(const std::vector<std::string>& command, std::string_view text);
