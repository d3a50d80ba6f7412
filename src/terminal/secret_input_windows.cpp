// SPDX-License-Identifier: Apache-2.0
// Hidden entry of a secret at the Windows console: the console's echo off for one line, back on
// whatever ends the read.
#include "terminal/secret_input.h"

#include <cstring>
#include <string>

#include <io.h>
#include <windows.h>

#include "terminal/line_editor.h"
#include "util/wide_text.h"

namespace {

// What the control handler needs to undo the guard (it runs on a thread of its own).
HANDLE s_console = INVALID_HANDLE_VALUE;
DWORD s_savedMode = 0;

void restoreEcho()
{
    SetConsoleMode(s_console, s_savedMode);
}

// Keeps the bytes of `text` that fit, never cutting a UTF-8 character.
void keep(const std::string& text, char* buffer, size_t size, size_t& kept)
{
    size_t length = text.size();
    if (kept + length + 1 > size)
        return;
    std::memcpy(buffer + kept, text.data(), length);
    kept += length;
}

// The console gives UTF-16 text up to the Enter; read one unit at a time so that nothing after
// the line is taken.
bool readConsoleLine(HANDLE console, char* buffer, size_t size)
{
    size_t kept = 0;
    bool seen = false;
    std::wstring unit;
    for (;;)
    {
        wchar_t c;
        DWORD count = 0;
        if (!ReadConsoleW(console, &c, 1, &count, nullptr))
            return false;
        if (count == 0 || c == L'\n' || c == 0x1a) // end of input, Enter, or Ctrl+Z
        {
            if (!seen && count == 0)
                return false;
            break;
        }
        seen = true;
        unit += c;
        // A surrogate pair waits for its second half.
        if (c >= 0xd800 && c <= 0xdbff)
            continue;
        keep(utf8FromWide(unit), buffer, size, kept);
        unit.clear();
    }
    buffer[kept] = '\0';
    return true;
}

// From a pipe or file: up to the line feed one byte at a time.
bool readStreamLine(char* buffer, size_t size)
{
    size_t kept = 0;
    size_t seen = 0;
    char byte;
    for (;;)
    {
        int count = _read(0, &byte, 1);
        if (count < 0 || (count == 0 && seen == 0))
            return false;
        if (count == 0 || byte == '\n')
            break;
        ++seen;
        if (kept + 1 < size)
            buffer[kept++] = byte;
    }
    buffer[kept] = '\0';
    return true;
}

} // namespace

EchoOffGuard::EchoOffGuard(int fd)
{
    HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode;
    if (console == INVALID_HANDLE_VALUE || !GetConsoleMode(console, &mode))
        return;
    s_console = console;
    s_savedMode = mode;
    m_interrupts.emplace(InterruptMode::EndProgram, restoreEcho);
    m_active = true;
    // Whole lines, and Ctrl+C stays a signal for the control handler.
    SetConsoleMode(console,
                   (mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
}

EchoOffGuard::~EchoOffGuard()
{
    if (!m_active)
        return;
    SetConsoleMode(s_console, s_savedMode);
    m_interrupts.reset();
}

bool readSecretLine(const char* prompt, char* buffer, size_t size)
{
    bool entered;
    {
        EchoOffGuard echoOff(0);
        std::fflush(stdout);
        writeEditorText(prompt);
        entered = echoOff.active() ? readConsoleLine(s_console, buffer, size) : readStreamLine(buffer, size);
    }
    writeEditorText("\n");
    if (entered)
        buffer[std::strcspn(buffer, "\r\n")] = '\0';
    return entered;
}
