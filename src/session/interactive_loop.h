// The interactive session: banner, prompts, multi-line input, Ctrl+C and Ctrl+D.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

class ApiClient;
class Shell;

// Interrupts (Ctrl+C) since the current prompt was shown.
extern std::atomic<int32_t> g_interruptCount;
// The shell whose interactive loop runs; null outside the loop.
extern Shell* g_activeShell;
// That shell's client, whose interrupt count the handler raises too; null outside the loop.
// Atomic because the signal handler reads it.
extern std::atomic<ApiClient*> g_activeClient;

// The SIGINT handler of the interactive loop: counts the interrupt for the loop and for the
// operations that poll the client. Installed with sigaction, so it stays installed.
void onInterrupt(int signal);

// The prompt as shown: bold cyan text and ">", or the text and "> " in plain output.
std::string decoratePrompt(const std::string& text);
