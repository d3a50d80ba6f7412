// SPDX-License-Identifier: Apache-2.0
// Starting the pager on POSIX systems: posix_spawnp with a pipe to its standard input.
#include "terminal/pager.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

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

bool pageText(const std::vector<std::string>& command, std::string_view text)
{
    pid_t pid = 0;
    const int input = startPager(command, pid);
    if (input < 0)
        return false;
    // The pager may be left before the end (q, or Ctrl+C ending it): the rest is not wanted.
    writeAll(input, text);
    ::close(input);
    waitFor(pid);
    return true;
}
