// SPDX-License-Identifier: Apache-2.0
// The command line: front-end choice, options, help and version texts, and their checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "shell/report_writer.h"

struct StartupOptions
{
    std::string server;
    std::string user;
    std::optional<std::string> password;
    std::vector<std::string> commands;
    uint32_t objectId = 0;
    std::string nodeName;
    uint32_t incidentId = 0;
    bool clearSession = false;
    bool saveSession = true;
    bool verifyCertificate = true;
    bool plain = false;
    bool pager = true;       // long output at the interactive prompt through $ORVANE_PAGER or $PAGER
    bool startupFile = true; // -X/--no-startup-file: the startup file is not run
    // ORVANE_TOKEN: an access token used as it is instead of a saved session or a sign-in.
    std::optional<std::string> token;
    bool quiet = false;   // -q: no informational lines
    bool verbose = false; // -v: requests and streams traced on standard error
    // --timeout, else ORVANE_TIMEOUT, else 30 s.
    std::chrono::milliseconds requestTimeout{30000};
    bool requestTimeoutGiven = false;                   // on the command line, which wins over ORVANE_TIMEOUT
    std::chrono::milliseconds assistantTimeout{120000}; // --ai-timeout
    bool aiFrontEnd = false;
    // How reports are written; Text whenever the run is interactive.
    OutputFormat format = OutputFormat::Text;
    // Arguments after the options: the command file of orvshell, the message words of orvai.
    std::vector<std::string> positional;
};

// Which front ends offer an option.
enum class OptionFrontEnds
{
    Both,
    ShellOnly,
};

// What the shells' completion offers for an option's argument.
enum class ArgumentCompletion
{
    Nothing,
    SavedServers, // the servers of the saved sessions
    UserNames,    // the system's user names
};

// One command-line option: the getopt arrays, the help text and the checks of the manual
// page, README and completion files are all made from these rows.
struct OptionSpec
{
    const char* longName;
    char shortName = 0;             // 0: only the long form
    const char* argument = nullptr; // as the help shows it ("<line>"); null: takes none
    const char* help = "";          // lines after a line end continue in the description column
    ArgumentCompletion completion = ArgumentCompletion::Nothing;
    OptionFrontEnds frontEnds = OptionFrontEnds::Both;
    // Takes the option's argument (null when it has none) into the options; an exit code when
    // the program must end now.
    std::optional<int> (*apply)(char* argument, StartupOptions& options) = nullptr;
};

// Every option, in the order the help lists them.
std::span<const OptionSpec> optionTable();

// True when the program was started under the assistant's name ("orvai", any case,
// optionally followed by an extension), whatever folder it was started from.
bool isAiProgramName(const char* argv0);

// Reads an identifier the way the options take it: base from the prefix ("0x", "0"),
// stopping at the first character that is not a digit. 0 means none or invalid.
uint32_t parseIdArgument(const char* text);

// The longest time limit accepted, in seconds: a day.
inline constexpr int kLongestTimeLimit = 86400;

// Reads a time limit in seconds ("30", "0.5"): a plain decimal number above 0 (at least a
// millisecond) and at most kLongestTimeLimit. False when the text is anything else.
bool parseTimeLimit(const char* text, std::chrono::milliseconds* limit);

// NO_COLOR set to anything, or TERM=dumb: output is plain as with --plain.
bool environmentAsksForPlainOutput();

std::string versionText(bool aiFrontEnd);
std::string helpText(bool aiFrontEnd);

// Parses and checks the command line and applies the environment defaults.
// Returns the exit code when the program must end now, nothing when it goes on.
std::optional<int> processCommandLine(int argc, char** argv, StartupOptions& options);
