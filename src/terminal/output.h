// SPDX-License-Identifier: Apache-2.0
// Messages and text for the terminal, coloured or plain by one program-wide switch.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

// True when output is plain text: --plain was given or standard output is not a terminal.
extern bool g_plainOutput;

#define ORV_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))

void printMessage(const char* colourCode, const char* prefix, const char* format, va_list args) ORV_PRINTF_FORMAT(3, 0);
void printInfo(const char* format, ...) ORV_PRINTF_FORMAT(1, 2);
void printSuccess(const char* format, ...) ORV_PRINTF_FORMAT(1, 2);
void printWarning(const char* format, ...) ORV_PRINTF_FORMAT(1, 2);
void printError(const char* format, ...) ORV_PRINTF_FORMAT(1, 2);

// Appends text wrapped in the colour's escape sequences (only the text in plain output).
void appendColored(std::string& target, const char* colourCode, std::string_view text);

// Writes the assistant's Markdown answer between empty lines: rendered for the terminal, or as
// plain text in plain output, wrapped to the terminal's width (80 columns when there is none).
// Nothing at all is written when the text cannot be rendered.
void printMarkdown(std::string_view markdown);

// Writes streamed output as it comes. In plain output no escape byte survives: escape
// sequences are removed and C1 controls become "?".
void writeOutput(std::string_view text);

// Removes terminal escape sequences (CSI sequences and two-byte escapes).
std::string stripEscapeSequences(std::string_view text);

// Writes a stream's pieces (script or console output) as they come, flushing each; in plain
// output escape sequences are removed, also one split between two pieces, and C1 controls
// become "?".
class StreamedOutput
{
public:
    void write(std::string_view text);
    // Ends the stream: a sequence it left open is forgotten, so that what is written next
    // starts afresh.
    void finish() { m_state = State::Text; }

private:
    enum class State
    {
        Text,
        Escape,          // after the escape character
        ControlSequence, // after the escape character and "["
    };
    State m_state = State::Text;
};
