// SPDX-License-Identifier: Apache-2.0
// The Windows side of terminal output: the console's own calls for UTF-16 text, its width and
// its virtual-terminal mode.
#include "terminal/console.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <io.h>
#include <windows.h>

#include "util/wide_text.h"

namespace {

HANDLE streamHandle(int stream)
{
    static const DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    return stream >= 0 && stream <= 2 ? GetStdHandle(kStandard[stream]) : INVALID_HANDLE_VALUE;
}

bool isConsole(HANDLE handle)
{
    DWORD mode;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

// The length of `text` without an unfinished UTF-8 character at its end.
size_t completeCharactersLength(std::string_view text)
{
    size_t start = text.size();
    // Back over at most three continuation bytes to the byte that begins the last character.
    for (int back = 0; back < 4 && start > 0; ++back)
    {
        const unsigned char byte = static_cast<unsigned char>(text[start - 1]);
        --start;
        if ((byte & 0xc0) != 0x80)
        {
            const size_t need = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
            return text.size() - start >= need ? text.size() : start;
        }
    }
    return text.size();
}

// Pieces of at least this size are written to the handle directly.
constexpr size_t kDirectWriteBytes = 16384;

// What a write to a pipe whose reader has gone fails with: Windows says ERROR_NO_DATA, Wine
// ERROR_PIPE_NOT_CONNECTED.
bool isReaderGoneError(unsigned long error)
{
    return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED;
}

bool writeConsoleText(HANDLE console, std::string_view text)
{
    // Bytes of a character whose end has not been written yet.
    static std::string pending;
    pending.append(text);
    const size_t complete = completeCharactersLength(pending);
    std::wstring wide = wideFromUtf8(std::string_view(pending).substr(0, complete));
    pending.erase(0, complete);
    const wchar_t* next = wide.data();
    size_t left = wide.size();
    while (left > 0)
    {
        DWORD written = 0;
        const DWORD chunk = left > 16384 ? 16384 : static_cast<DWORD>(left);
        if (!WriteConsoleW(console, next, chunk, &written, nullptr) || written == 0)
        {
            errno = EIO;
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

} // namespace

bool isTerminalStream(int stream)
{
    return isConsole(streamHandle(stream));
}

bool writeStandardOutputBytes(std::string_view text)
{
    HANDLE output = streamHandle(1);
    if (!isConsole(output))
    {
        if (text.size() < kDirectWriteBytes)
        {
            if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size())
                return true;
            // The C library calls a pipe without a reader EINVAL.
            if (isReaderGoneError(_doserrno))
                errno = EPIPE;
            return false;
        }
        // Large pieces go to the handle itself, after what the C library holds, as on POSIX:
        // a large write of the C library to a pipe whose reader has gone can fail without the
        // system's error (seen under Wine: EINVAL or EBADF, and no error code).
        if (std::fflush(stdout) != 0)
        {
            if (isReaderGoneError(_doserrno))
                errno = EPIPE;
            return false;
        }
        while (!text.empty())
        {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size(), 1u << 30));
            if (!WriteFile(output, text.data(), chunk, &written, nullptr) || written == 0)
            {
                errno = isReaderGoneError(GetLastError()) ? EPIPE : EIO;
                return false;
            }
            text.remove_prefix(written);
        }
        return true;
    }
    // Anything written through the C library before goes first.
    if (std::fflush(stdout) != 0)
        return false;
    return writeConsoleText(output, text);
}

bool standardOutputReaderHasGone()
{
    HANDLE output = streamHandle(1);
    if (GetFileType(output) != FILE_TYPE_PIPE)
        return false;
    // Writing nothing to a pipe fails once its reader has closed it. Wine takes such a write:
    // there the failed write of the C library that came before tells.
    DWORD written = 0;
    if (!WriteFile(output, "", 0, &written, nullptr))
        return isReaderGoneError(GetLastError());
    return isReaderGoneError(_doserrno);
}

int standardOutputColumns()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(streamHandle(1), &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

int standardOutputRows()
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(streamHandle(1), &info))
        return 0;
    return info.srWindow.Bottom - info.srWindow.Top + 1;
}

bool enableEscapeSequences()
{
    HANDLE output = streamHandle(1);
    DWORD mode;
    if (!GetConsoleMode(output, &mode))
        return false;
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return true;
    return SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}
