// SPDX-License-Identifier: Apache-2.0
// Messages and text for the terminal, coloured or plain by one program-wide switch.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "terminal/output_filter.h"

// True when output is plain text: --plain was given or standard output is not a terminal.
extern bool g_plainOutput;

// On MinGW "printf" means the Microsoft C library's formats; the program uses the C
// standard's (%zu), which MinGW's own printf functions provide.
#if defined(__MINGW32__)
#define ORV_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(gnu_printf, formatIndex, firstArgument)))
#else
#define ORV_PRINTF_FORMAT(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#endif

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

// Writes the server's output text (a result, a console command's whole output): at a
// terminal only colours and text attributes of its escape sequences are kept; in plain
// output no escape byte survives: escape sequences are removed. C1 controls become "?".
void writeOutput(std::string_view text);
// The text writeOutput writes, for a report that is written otherwise (through the pager).
std::string filteredOutput(std::string_view text);

// Removes terminal escape sequences (CSI sequences and two-byte escapes).
std::string stripEscapeSequences(std::string_view text);

// Writes a stream's pieces (script or console output) as they come, flushing each, filtered
// as writeOutput filters (OutputFilter), also a sequence split between two pieces.
class StreamedOutput
{
public:
    // Plain or terminal by the program-wide switch.
    StreamedOutput();

    // `mayHoldControls` false: the text is known to hold no NUL, ESC or 0xC2 byte (see
    // OutputFilter::filter).
    void write(std::string_view text, bool mayHoldControls = true);
    // Ends the stream: a sequence it left open is forgotten, so that what is written next
    // starts afresh.
    void finish() { m_filter.reset(); }

private:
    OutputFilter m_filter;
    std::string m_scratch;
};
