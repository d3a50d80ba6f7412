// SPDX-License-Identifier: Apache-2.0
// The command line: front-end choice, options, help and version texts, and their checks.
#include "main/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <getopt.h>
#include <strings.h>

#include "terminal/output.h"
#include "terminal/terminal_io.h"
#include "util/environment.h"
#include "util/process.h"
#include "util/version.h"

namespace {

// Where the descriptions of the options begin in the help.
constexpr size_t kHelpColumn = 28;

const char* baseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

void writeToStdout(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    flushStandardOutput();
}

std::string usageText(bool aiFrontEnd)
{
    if (aiFrontEnd)
        return "Usage: orvai [OPTIONS] [message]\n"
               "\n"
               "If message is given on command line or provided on standard input, it is sent to assistant\n"
               "and tool exits after printing response. Otherwise interactive session is started.\n"
               "\n"
               "Options:\n";
    return "Usage: orvshell [OPTIONS] [file]\n"
           "\n"
           "Commands are read from given file, or from standard input if it is not a terminal, and\n"
           "executed until first failure. Otherwise interactive session is started.\n"
           "\n"
           "Options:\n";
}

bool offeredBy(const OptionSpec& option, bool aiFrontEnd)
{
    return option.frontEnds == OptionFrontEnds::Both || !aiFrontEnd;
}

std::string optionsText(bool aiFrontEnd)
{
    std::string text;
    for (const OptionSpec& option : optionTable())
    {
        if (!offeredBy(option, aiFrontEnd))
            continue;
        std::string forms = option.shortName != 0 ? std::string("  -") + option.shortName + ", " : "      ";
        forms += "--";
        forms += option.longName;
        if (option.argument != nullptr)
            forms += std::string(" ") + option.argument;
        text += forms;
        text.append(forms.size() < kHelpColumn ? kHelpColumn - forms.size() : 1, ' ');
        for (const char* c = option.help; *c != '\0'; ++c)
        {
            text += *c;
            if (*c == '\n')
                text.append(kHelpColumn, ' ');
        }
        text += '\n';
    }
    text +=
        "\n"
        "Environment variables ORVANE_SERVER, ORVANE_USER, and ORVANE_PASSWORD are used as\n"
        "defaults for options -s, -u, and -p.\n"
        "\n";
    return text;
}

// Reads the identifier of -i or -o; false, with the error printed, when it is not one.
bool readIdOption(const char* text, const char* what, uint32_t& id)
{
    id = parseIdArgument(text);
    if (id != 0)
        return true;
    printError("invalid %s ID \"%s\"", what, text);
    return false;
}

// What getopt_long returns for an option: its letter, or for a long-only option a value past
// every letter.
constexpr int kLongOnlyValues = 256;

int getoptValue(const OptionSpec& option)
{
    return option.shortName != 0 ? option.shortName
                                 : kLongOnlyValues + static_cast<int>(&option - optionTable().data());
}

// getopt_long's arrays, made from the table once.
struct GetoptArrays
{
    std::string shortOptions = ":"; // the leading ':' tells a missing value (':') from an unknown option ('?')
    std::vector<option> longOptions;
};

const GetoptArrays& getoptArrays()
{
    static const GetoptArrays arrays = [] {
        GetoptArrays made;
        for (const OptionSpec& spec : optionTable())
        {
            const int hasArgument = spec.argument != nullptr ? required_argument : no_argument;
            if (spec.shortName != 0)
                made.shortOptions += std::string(1, spec.shortName) + (hasArgument ? ":" : "");
            made.longOptions.push_back({spec.longName, hasArgument, nullptr, getoptValue(spec)});
        }
        made.longOptions.push_back({nullptr, 0, nullptr, 0});
        return made;
    }();
    return arrays;
}

const OptionSpec* optionWithValue(int value)
{
    for (const OptionSpec& option : optionTable())
    {
        if (getoptValue(option) == value)
            return &option;
    }
    return nullptr;
}

// The option as it was typed, for the message about it. A long option always takes its whole
// argument, so getopt has moved past it (`optindBefore` is `optind` before the call). A short
// one may sit inside a cluster, where getopt stays put; it is named by its letter, `optopt`.
std::string typedOption(char** argv, int optindBefore)
{
    std::string previous = optind > optindBefore ? argv[optind - 1] : "";
    if (!previous.starts_with("--"))
        return std::string("-") + static_cast<char>(optopt);
    previous.erase(std::min(previous.find('='), previous.size()));
    return previous;
}

// Names what is wrong with the option getopt has just refused (it returned `value`).
void reportOptionError(int value, char** argv, int optindBefore)
{
    const std::string typed = typedOption(argv, optindBefore);
    // "--plain=yes": GNU getopt says '?' and names the option in optopt; others (MinGW's) say
    // ':' as for a missing value.
    const bool valueGiven = typed.starts_with("--") && std::strchr(argv[optind - 1], '=') != nullptr;
    if (value == ':' && !valueGiven)
        printError("option \"%s\" needs a value", typed.c_str());
    else if (typed.starts_with("--") && (optopt != 0 || value == ':'))
        printError("option \"%s\" takes no value", typed.c_str()); // "--plain=yes"
    else
        printError("unrecognized option \"%s\"", typed.c_str());
}

// After a usage error: where to read more, instead of the whole help. Standard output keeps
// nothing but results.
void pointToHelp(bool aiFrontEnd)
{
    printInfo("Try '%s --help' for more information.", aiFrontEnd ? "orvai" : "orvshell");
}

// What a time limit must be, for the message about one that is not.
constexpr const char* kTimeLimitRule = "seconds, above 0 and at most 86400";

// Reads the value of --timeout or --ai-timeout; the exit code of a usage error when it is none.
std::optional<int> readTimeLimitOption(const char* text, const char* option, bool aiFrontEnd,
                                       std::chrono::milliseconds& limit)
{
    if (parseTimeLimit(text, &limit))
        return std::nullopt;
    printError("invalid value \"%s\" for option %s (%s)", text, option, kTimeLimitRule);
    pointToHelp(aiFrontEnd);
    return 1;
}

// Parses the options; returns the exit code when one of them ends the program.
std::optional<int> parseOptions(int argc, char** argv, StartupOptions& options)
{
    const GetoptArrays& arrays = getoptArrays();
    opterr = 0;
    // 0, not 1: only then does GNU getopt forget its state (a cluster cut short, arguments it
    // was moving behind the options) and start afresh.
    optind = 0;
    int value;
    int optindBefore = optind;
    int longIndex = -1; // set by getopt_long only when it matched a long option
    while ((value = getopt_long(argc, argv, arrays.shortOptions.c_str(), arrays.longOptions.data(), &longIndex)) != -1)
    {
        if (value == '?' || value == ':')
        {
            reportOptionError(value, argv, optindBefore);
            pointToHelp(options.aiFrontEnd);
            return 1;
        }
        if (const OptionSpec* option = optionWithValue(value))
        {
            if (!offeredBy(*option, options.aiFrontEnd))
            {
                const std::string name =
                    longIndex >= 0 ? std::string("--") + option->longName : std::string("-") + option->shortName;
                printError("option \"%s\" is not available in orvai", name.c_str());
                pointToHelp(options.aiFrontEnd);
                return 1;
            }
            if (std::optional<int> exitCode = option->apply(optarg, options))
                return exitCode;
        }
        optindBefore = optind;
        longIndex = -1;
    }
    for (int i = optind; i < argc; ++i)
        options.positional.push_back(argv[i]);
    return std::nullopt;
}

// False, with the message of the first check that fails, when the options cannot be used.
bool checkOptions(StartupOptions& options, std::string* error)
{
    auto fail = [error](const char* message) {
        *error = message;
        return false;
    };
    if (!options.nodeName.empty() && options.objectId != 0)
        return fail("options -n and -o cannot be used together");
    if (options.aiFrontEnd && options.incidentId != 0 && (options.objectId != 0 || !options.nodeName.empty()))
        return fail("only one context source can be used");
    if (!options.aiFrontEnd &&
        (options.positional.size() > 1 || (options.positional.size() == 1 && !options.commands.empty())))
        return fail("only one source of commands can be used");
    if (options.server.empty())
    {
        options.server = nonEmptyEnvironmentVariable("ORVANE_SERVER").value_or("");
        if (options.server.empty())
            return fail("server is not specified (use -s option or ORVANE_SERVER environment variable)");
    }
    return true;
}

void applyEnvironmentDefaults(StartupOptions& options)
{
    if (options.user.empty())
        options.user = environmentVariable("ORVANE_USER").value_or("");
    if (!options.password)
        options.password = environmentVariable("ORVANE_PASSWORD");
    options.token = nonEmptyEnvironmentVariable("ORVANE_TOKEN");
}

} // namespace

std::span<const OptionSpec> optionTable()
{
    using enum ArgumentCompletion;
    static const OptionSpec table[] = {
        {.longName = "command",
         .shortName = 'c',
         .argument = "<line>",
         .help = "Execute given line and exit (can be used multiple times).",
         .frontEnds = OptionFrontEnds::ShellOnly,
         .apply = [](char* argument, StartupOptions& options) -> std::optional<int> {
             options.commands.push_back(argument);
             return std::nullopt;
         }},
        {.longName = "help",
         .shortName = 'h',
         .help = "Display this help message.",
         .apply = [](char*, StartupOptions& options) -> std::optional<int> {
             writeToStdout(helpText(options.aiFrontEnd));
             return 0;
         }},
        {.longName = "incident",
         .shortName = 'i',
         .argument = "<id>",
         .help = "Set incident with given ID as AI assistant conversation context.",
         .apply = [](char* argument, StartupOptions& options) -> std::optional<int> {
             return readIdOption(argument, "incident", options.incidentId) ? std::nullopt : std::optional<int>(1);
         }},
        {.longName = "node",
         .shortName = 'n',
         .argument = "<name>",
         .help = "Set object with given name as current object.",
         .apply = [](char* argument, StartupOptions& options) -> std::optional<int> {
             options.nodeName = argument;
             return std::nullopt;
         }},
        {.longName = "object",
         .shortName = 'o',
         .argument = "<id>",
         .help = "Set object with given ID as current object.",
         .apply = [](char* argument, StartupOptions& options) -> std::optional<int> {
             return readIdOption(argument, "object", options.objectId) ? std::nullopt : std::optional<int>(1);
         }},
        {.longName = "password",
         .shortName = 'p',
         .argument = "<password>",
         .help = "Password for authentication.",
         .apply = [](char* argument, StartupOptions& options) -> std::optional<int> {
             options.password = argument;
             // Others can read the command line in the process list; the copy is all we need.
             wipeMemory(argument, std::strlen(argument));
             return std::nullopt;
         }},
        {.longName = "quiet",
         .shortName = 'q',
         .help = "Do not print informational messages (warnings and errors are shown).",
         .apply = [](char*, StartupOptions& options) -> std::optional<int> {
             options.quiet = true;
             return std::nullopt;
         }},
        {.longName = "server",
         .shortName = 's',
         .argument = "<server>",
         .help = "Server host name or URL (for example monitor.example.com or\n"
                 "https://monitor.example.com:8443).",
         .completion = SavedServers,
         .apply = [](char* argument, StartupOptions& options) -> std::optional<int> {
             options.server = argument;
             return std::nullopt;
         }},
        {.longName = "user",
         .shortName = 'u',
         .argument = "<user>",
         .help = "User name for authentication.",
         .completion = UserNames,
         .apply = [](char* argument, StartupOptions& options) -> std::optional<int> {
             options.user = argument;
             return std::nullopt;
         }},
        {.longName = "verbose",
         .shortName = 'v',
         .help = "Trace requests and streams on standard error.",
         .apply = [](char*, StartupOptions& options) -> std::optional<int> {
             options.verbose = true;
             return std::nullopt;
         }},
        {.longName = "version",
         .shortName = 'V',
         .help = "Display version information.",
         .apply = [](char*, StartupOptions& options) -> std::optional<int> {
             writeToStdout(versionText(options.aiFrontEnd));
             return 0;
         }},
        {.longName = "no-startup-file",
         .shortName = 'X',
         .help = "Do not run the startup file (orvshellrc).",
         .apply = [](char*, StartupOptions& options) -> std::optional<int> {
             options.startupFile = false;
             return std::nullopt;
         }},
        {.longName = "ai-timeout",
         .argument = "<seconds>",
         .help = "Wait at most this long for an AI assistant answer (default 120).",
         .apply = [](char* argument, StartupOptions& options) -> std::optional<int> {
             return readTimeLimitOption(argument, "--ai-timeout", options.aiFrontEnd, options.assistantTimeout);
         }},
        {.longName = "clear-session",
         .help = "Delete saved session for server and exit.",
         .apply = [](char*, StartupOptions& options) -> std::optional<int> {
             options.clearSession = true;
             return std::nullopt;
         }},
        {.longName = "format",
         .argument = "<format>",
         .help = "Output format: text (default), json (one JSON value per\n"
                 "line) or tsv (tab-separated values after a header line).\n"
                 "The interactive prompt always shows text.",
         .frontEnds = OptionFrontEnds::ShellOnly,
         .apply = [](char* argument, StartupOptions& options) -> std::optional<int> {
             if (std::optional<OutputFormat> format = parseOutputFormat(argument))
             {
                 options.format = *format;
                 return std::nullopt;
             }
             printError("invalid output format \"%s\" (use text, json or tsv)", argument);
             return 1;
         }},
        {.longName = "no-pager",
         .help = "Do not pass long output at the terminal through a pager.",
         .apply = [](char*, StartupOptions& options) -> std::optional<int> {
             options.pager = false;
             return std::nullopt;
         }},
        {.longName = "no-save-session",
         .help = "Do not save session token for reuse.",
         .apply = [](char*, StartupOptions& options) -> std::optional<int> {
             options.saveSession = false;
             return std::nullopt;
         }},
        {.longName = "no-verify-ssl",
         .help = "Do not verify server SSL certificate.",
         .apply = [](char*, StartupOptions& options) -> std::optional<int> {
             options.verifyCertificate = false;
             return std::nullopt;
         }},
        {.longName = "plain",
         .help = "Force plain text output without colors and formatting.",
         .apply = [](char*, StartupOptions& options) -> std::optional<int> {
             options.plain = true;
             return std::nullopt;
         }},
        {.longName = "timeout",
         .argument = "<seconds>",
         .help = "Time limit for each request and connection set-up\n"
                 "(default ORVANE_TIMEOUT, else 30).",
         .apply = [](char* argument, StartupOptions& options) -> std::optional<int> {
             options.requestTimeoutGiven = true;
             return readTimeLimitOption(argument, "--timeout", options.aiFrontEnd, options.requestTimeout);
         }},
    };
    return table;
}

bool isAiProgramName(const char* argv0)
{
    const char* base = baseName(argv0 != nullptr ? argv0 : "");
    return strncasecmp(base, "orvai", 5) == 0 && (base[5] == '\0' || base[5] == '.');
}

bool parseTimeLimit(const char* text, std::chrono::milliseconds* limit)
{
    // Digits with an optional fraction: no sign, exponent, hexadecimal, "inf" or "nan".
    const std::string_view digits(text);
    if (digits.empty() || digits.find_first_not_of("0123456789.") != std::string_view::npos ||
        std::count(digits.begin(), digits.end(), '.') > 1 || digits == ".")
        return false;
    double seconds = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    if (error != std::errc() || end != digits.data() + digits.size() || !(seconds <= kLongestTimeLimit))
        return false;
    const auto milliseconds = static_cast<long long>(std::llround(seconds * 1000));
    if (milliseconds < 1)
        return false;
    *limit = std::chrono::milliseconds(milliseconds);
    return true;
}

uint32_t parseIdArgument(const char* text)
{
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
}

std::string versionText(bool aiFrontEnd)
{
    std::string text = "Orvane ";
    text += aiFrontEnd ? "AI Assistant" : "Shell";
    text += "  Version ";
    text += kVersion;
    text += " Build ";
    text += kBuildTag;
    text += "\n";
    text += "Command-line client for the Orvane network monitoring server\n";
    text += "\n";
    return text;
}

std::string helpText(bool aiFrontEnd)
{
    return versionText(aiFrontEnd) + usageText(aiFrontEnd) + optionsText(aiFrontEnd);
}

bool environmentAsksForPlainOutput()
{
    // NO_COLOR: any non-empty value. A dumb terminal shows escape sequences as text.
    return nonEmptyEnvironmentVariable("NO_COLOR").has_value() || environmentVariable("TERM") == "dumb";
}

std::optional<int> processCommandLine(int argc, char** argv, StartupOptions& options)
{
    options.aiFrontEnd = isAiProgramName(argc > 0 ? argv[0] : nullptr);
    const bool plainByEnvironment =
        !isStdoutTerminal() || environmentAsksForPlainOutput() || !terminalTakesEscapeSequences();
    // Decided early so that the option messages already keep escape bytes out of a pipe.
    g_plainOutput = plainByEnvironment;
    if (std::optional<int> exitCode = parseOptions(argc, argv, options))
        return exitCode;
    g_plainOutput = options.plain || plainByEnvironment;
    std::string failure;
    if (!checkOptions(options, &failure))
    {
        printError("%s", failure.c_str());
        return 1;
    }
    applyEnvironmentDefaults(options);
    // The prompt is for people: it keeps the text. Elsewhere data on standard output means
    // every message on standard error and no colours or spinner.
    if (options.commands.empty() && options.positional.empty() && isStdinTerminal())
        options.format = OutputFormat::Text;
    if (options.format != OutputFormat::Text)
        g_plainOutput = true;
    // The command line wins; the variable is read only without --timeout.
    if (!options.requestTimeoutGiven)
    {
        if (std::optional<std::string> value = nonEmptyEnvironmentVariable("ORVANE_TIMEOUT");
            value && !parseTimeLimit(value->c_str(), &options.requestTimeout))
        {
            printError("invalid value \"%s\" in ORVANE_TIMEOUT (%s)", value->c_str(), kTimeLimitRule);
            pointToHelp(options.aiFrontEnd);
            return 1;
        }
    }
    return std::nullopt;
}
