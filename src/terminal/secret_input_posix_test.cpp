// SPDX-License-Identifier: Apache-2.0
// Echo suppression on a pseudo-terminal: only ECHO changes, and every way out puts it back.
#include "terminal/secret_input.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

class PseudoTerminal : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(openpty(&m_master, &m_slave, nullptr, nullptr, nullptr), 0); }
    void TearDown() override
    {
        close(m_master);
        close(m_slave);
    }

    struct termios mode() const
    {
        struct termios current
        {
        };
        EXPECT_EQ(tcgetattr(m_slave, &current), 0);
        return current;
    }

    static bool sameMode(const struct termios& a, const struct termios& b)
    {
        return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
               std::memcmp(a.c_cc, b.c_cc, sizeof(a.c_cc)) == 0;
    }

    int m_master = -1;
    int m_slave = -1;
};

TEST_F(PseudoTerminal, ClearsOnlyEchoAndRestoresTheWholeMode)
{
    const struct termios before = mode();
    ASSERT_TRUE(before.c_lflag & ECHO);
    {
        EchoOffGuard guard(m_slave);
        EXPECT_TRUE(guard.active());
        struct termios during = mode();
        EXPECT_FALSE(during.c_lflag & ECHO);
        during.c_lflag |= ECHO;
        EXPECT_TRUE(sameMode(during, before));
    }
    EXPECT_TRUE(sameMode(mode(), before));
}

TEST_F(PseudoTerminal, NotATerminalIsLeftAlone)
{
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    EchoOffGuard guard(pipeEnds[0]);
    EXPECT_FALSE(guard.active());
    close(pipeEnds[0]);
    close(pipeEnds[1]);
}

class FatalSignal : public PseudoTerminal, public testing::WithParamInterface<int>
{
};

// The process dies of the signal as it would have without the guard, but with echo back on.
TEST_P(FatalSignal, RestoresEchoBeforeTheDefaultAction)
{
    const struct termios before = mode();
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        signal(GetParam(), SIG_DFL);
        EchoOffGuard guard(m_slave);
        raise(GetParam());
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), GetParam());
    EXPECT_TRUE(sameMode(mode(), before));
}

INSTANTIATE_TEST_SUITE_P(Signals, FatalSignal, testing::Values(SIGINT, SIGTERM, SIGHUP));

// Inside the interactive loop a Ctrl+C during the entry is counted, as everywhere there: the
// program goes on (the read it breaks ends), and the counting handler is still in place after.
TEST_F(PseudoTerminal, CountedInterruptLeavesTheProgramRunning)
{
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        installInterruptHandler();
        int failures = 0;
        {
            EchoOffGuard guard(m_slave);
            raise(SIGINT);
            failures |= interruptCount() == 1 ? 0 : 1;
        }
        raise(SIGINT);
        failures |= interruptCount() == 2 ? 0 : 2;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Nobody interrupts a program that ignores the signal, so the guard leaves it ignored.
TEST_F(PseudoTerminal, IgnoredSignalStaysIgnored)
{
    struct sigaction ignoring
    {
    };
    ignoring.sa_handler = SIG_IGN;
    sigemptyset(&ignoring.sa_mask);
    struct sigaction original
    {
    };
    ASSERT_EQ(sigaction(SIGHUP, &ignoring, &original), 0);
    struct sigaction during
    {
    };
    {
        EchoOffGuard guard(m_slave);
        sigaction(SIGHUP, nullptr, &during);
    }
    sigaction(SIGHUP, &original, nullptr);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
}

// Reads from `fd` until `wanted` has arrived or, with an empty `wanted`, until end of file;
// gives up after ten seconds without data. Returns all that came.
std::string readUntil(int fd, const std::string& wanted)
{
    std::string seen;
    while (wanted.empty() || seen.find(wanted) == std::string::npos)
    {
        struct pollfd ready = {fd, POLLIN, 0};
        char block[512];
        ssize_t count = 0;
        if (poll(&ready, 1, 10000) != 1 || (count = read(fd, block, sizeof(block))) <= 0)
            break;
        seen.append(block, static_cast<size_t>(count));
    }
    return seen;
}

struct EntryCase
{
    const char* name;
    std::vector<std::string> typed; // one answer a prompt
    std::string results;            // a line a prompt: "+" and the text read, or "-" for none
};

void PrintTo(const EntryCase& c, std::ostream* out)
{
    *out << c.name;
}

class SecretEntry : public PseudoTerminal, public testing::WithParamInterface<EntryCase>
{
};

// A child reads the answers with the pseudo-terminal as its standard input and output; each
// answer is typed only once its prompt shows, as a user would.
TEST_P(SecretEntry, ReadsOneHiddenLineAPrompt)
{
    const EntryCase& c = GetParam();
    const struct termios before = mode();
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    std::fflush(nullptr);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0)
    {
        dup2(m_slave, STDIN_FILENO);
        dup2(m_slave, STDOUT_FILENO);
        std::string report;
        for (size_t i = 0; i < c.typed.size(); ++i)
        {
            char line[256];
            std::string prompt = "P" + std::to_string(i) + ": ";
            report += readSecretLine(prompt.c_str(), line, sizeof(line)) ? "+" + std::string(line) + "\n" : "-\n";
        }
        (void)!write(results[1], report.data(), report.size());
        _exit(0);
    }
    close(results[1]);
    std::string transcript;
    for (size_t i = 0; i < c.typed.size(); ++i)
    {
        transcript += readUntil(m_master, "P" + std::to_string(i) + ": ");
        ASSERT_EQ(write(m_master, c.typed[i].data(), c.typed[i].size()), static_cast<ssize_t>(c.typed[i].size()));
    }
    std::string report = readUntil(results[0], "");
    close(results[0]);
    kill(child, SIGKILL); // only matters when the child is stuck; the report is complete by now
    waitpid(child, nullptr, 0);
    transcript += readUntil(m_master, "\r\n");
    EXPECT_EQ(report, c.results);
    EXPECT_EQ(transcript.find("secret"), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("xxx"), std::string::npos) << transcript;
    EXPECT_TRUE(sameMode(mode(), before));
}

INSTANTIATE_TEST_SUITE_P(Cases, SecretEntry,
                         testing::Values(EntryCase{"Plain", {"secret pass\n"}, "+secret pass\n"},
                                         EntryCase{"Empty", {"\n"}, "+\n"},
                                         // The rest of an overlong line is dropped, not left for the next read.
                                         EntryCase{"Overlong",
                                                   {std::string(300, 'x') + "\n", "next-secret\n"},
                                                   "+" + std::string(255, 'x') + "\n+next-secret\n"},
                                         EntryCase{"EndOfInput", {"\x04"}, "-\n"}),
                         [](const testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

} // namespace
