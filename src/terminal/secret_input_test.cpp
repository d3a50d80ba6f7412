// Echo suppression on a pseudo-terminal: only ECHO changes, and every way out puts it back.
#include "terminal/secret_input.h"

#include <csignal>
#include <cstring>

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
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
        struct termios current{};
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

class FatalSignal : public PseudoTerminal, public testing::WithParamInterface<int> {};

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

volatile sig_atomic_t s_interrupts = 0;

void countInterrupt(int)
{
    s_interrupts = s_interrupts + 1;
}

// A handler that was installed before (the interactive loop's) still sees the interrupt, once,
// and is the handler again afterwards.
TEST_F(PseudoTerminal, HandsTheSignalToThePreviousHandler)
{
    struct sigaction counting{};
    counting.sa_handler = countInterrupt;
    sigemptyset(&counting.sa_mask);
    struct sigaction original{};
    ASSERT_EQ(sigaction(SIGINT, &counting, &original), 0);
    s_interrupts = 0;
    {
        EchoOffGuard guard(m_slave);
        raise(SIGINT);
        EXPECT_EQ(s_interrupts, 1);
        EXPECT_TRUE(mode().c_lflag & ECHO);
    }
    struct sigaction after{};
    sigaction(SIGINT, &original, &after);
    EXPECT_EQ(after.sa_handler, countInterrupt);
}

// Nobody interrupts a program that ignores the signal, so the guard leaves it ignored.
TEST_F(PseudoTerminal, IgnoredSignalStaysIgnored)
{
    struct sigaction ignoring{};
    ignoring.sa_handler = SIG_IGN;
    sigemptyset(&ignoring.sa_mask);
    struct sigaction original{};
    ASSERT_EQ(sigaction(SIGHUP, &ignoring, &original), 0);
    struct sigaction during{};
    {
        EchoOffGuard guard(m_slave);
        sigaction(SIGHUP, nullptr, &during);
    }
    sigaction(SIGHUP, &original, nullptr);
    EXPECT_EQ(during.sa_handler, SIG_IGN);
}

} // namespace
