// SPDX-License-Identifier: Apache-2.0
// Test scaffolding for the shell: a shell on a scripted server, plain output, captured streams.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "util/test_support.h"
#include "shell/shell.h"
#include "terminal/output.h"
#include "transport/scripted_web_api.h"

// A request the test did not script fails as if the server could not be reached.
class ShellTest : public testing::Test
{
protected:
    void SetUp() override { g_plainOutput = true; }
    void TearDown() override { g_plainOutput = false; }

    Shell& makeShell(bool aiFrontEnd = false, bool interactive = false)
    {
        shell = std::make_unique<Shell>(api, aiFrontEnd, interactive);
        return *shell;
    }

    ScriptedWebApi api{"http://127.0.0.1:9"};
    std::unique_ptr<Shell> shell;
};

// Switches to `mode` as a user does, with the mode's command ("/" before it outside shell
// mode). A shell that is not interactive opens no console session for "console".
inline void enterMode(Shell& shell, ShellMode mode)
{
    if (shell.mode() == mode)
        return;
    const char* word = mode == ShellMode::Ai        ? "ai"
                       : mode == ShellMode::Console ? "console"
                       : mode == ShellMode::Orvsl   ? "orvsl"
                                                    : "exit"; // back to shell mode, the home mode
    std::string input = shell.mode() == ShellMode::Shell ? word : std::string("/") + word;
    CapturedOutput output = captureOutput([&] { EXPECT_TRUE(shell.execute(input)) << input; });
    EXPECT_EQ(output.out + output.err, "") << input;
    ASSERT_EQ(shell.mode(), mode) << input;
}
