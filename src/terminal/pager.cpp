// SPDX-License-Identifier: Apache-2.0
// Long reports at the terminal through the user's pager: ORVANE_PAGER, else PAGER, else
// "less -FRX", started without a shell.
#include "terminal/pager.h"

#include <cerrno>
#include <csignal>
#include <optional>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "terminal/terminal_io.h"
#include "terminal/text_width.h"
#include "util/environment.h"
#include "util/text.h"

extern char** environ;

namespace {

constexpr char kEscape = '\x1b';
constexpr size_t kTabWidth = 8;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Writes all of `text` to `fd`; false when the reader has gone (or another error).
bool writeAll(int fd, std::string_view text)
{
    while (!text.empty())
    {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0)
        {
            // A Ctrl+C (the handler does not restart calls) leaves the pager to decide.
            if (errno == EINTR)
                continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// Starts the pager reading from the returned descriptor; -1 when it cannot be started.
int startPager(const std::vector<std::string>& command, pid_t& pid)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The pipe's reading end becomes the pager's standard input (dup2 clears close-on-exec).
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    // We ignore SIGPIPE; the pager gets the usual behaviour.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    // glibc reports a program that cannot be run (not found, not executable) here.
    const int failure = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(ends[0]);
    if (failure != 0)
    {
        ::close(ends[1]);
        return -1;
    }
    return ends[1];
}

void waitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
}

} // namespace

Pager Pager::fromEnvironment()
{
    std::optional<std::string> value = environmentVariable("ORVANE_PAGER");
    if (!value)
        value = environmentVariable("PAGER");
    if (!value)
        return Pager({"less", "-FRX"});
    std::vector<std::string> words;
    if (!splitCommandWords(*value, words))
        return Pager();
    return Pager(std::move(words));
}

void Pager::write(std::string_view text) const
{
    if (m_command.empty() || !isStdoutTerminal())
    {
        writeToTerminal(text);
        flushStandardOutput();
        return;
    }
    const int rows = terminalRows();
    const int columns = terminalColumns();
    // One row stays for the prompt that follows.
    if (rows <= 1 || columns <= 0 || terminalRowsNeeded(text, static_cast<size_t>(columns)) < static_cast<size_t>(rows))
    {
        writeToTerminal(text);
        flushStandardOutput();
        return;
    }
    flushStandardOutput();
    pid_t pid = 0;
    const int input = startPager(m_command, pid);
    if (input < 0)
    {
        writeToTerminal(text);
        flushStandardOutput();
        return;
    }
    // The pager may be left before the end (q, or Ctrl+C ending it): the rest is not wanted.
    writeAll(input, text);
    ::close(input);
    waitFor(pid);
}

bool splitCommandWords(std::string_view text, std::vector<std::string>& words)
{
    words.clear();
    std::string word;
    bool inWord = false;
    size_t i = 0;
    while (i < text.size())
    {
        const char c = text[i++];
        if (isBlank(c))
        {
            if (inWord)
                words.push_back(std::move(word));
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\')
        {
            if (i < text.size())
                word += text[i++];
        }
        else if (c == '\'')
        {
            const size_t end = text.find('\'', i);
            if (end == std::string_view::npos)
                return false;
            word.append(text.substr(i, end - i));
            i = end + 1;
        }
        else if (c == '"')
        {
            for (;;)
            {
                if (i >= text.size())
                    return false;
                const char inner = text[i++];
                if (inner == '"')
                    break;
                if (inner == '\\' && i < text.size() &&
                    (text[i] == '"' || text[i] == '\\' || text[i] == '$' || text[i] == '`'))
                    word += text[i++];
                else
                    word += inner;
            }
        }
        else
        {
            word += c;
        }
    }
    if (inWord)
        words.push_back(std::move(word));
    return true;
}

size_t terminalRowsNeeded(std::string_view text, size_t columns)
{
    if (columns == 0)
        columns = 1;
    size_t rows = 0;
    size_t column = 0;
    bool lineOpen = false;
    size_t i = 0;
    while (i < text.size())
    {
        if (text[i] == kEscape)
        {
            i = escapeSequenceEnd(text, i);
            continue;
        }
        if (text[i] == '\n')
        {
            ++rows;
            column = 0;
            lineOpen = false;
            ++i;
            continue;
        }
        lineOpen = true;
        const char32_t codePoint = nextCodePoint(text, &i);
        const size_t width = codePoint == '\t' ? kTabWidth - column % kTabWidth : codePointWidth(codePoint);
        if (column + width > columns)
        {
            // The terminal wraps before a character that does not fit.
            ++rows;
            column = 0;
        }
        column += width;
    }
    return rows + (lineOpen ? 1 : 0);
}
