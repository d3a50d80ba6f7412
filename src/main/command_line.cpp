// SPDX-License-Identifier: Apache-2.0
// The command line: front-end choice, options, help and version texts, and their checks.
#include "main/command_line.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include <getopt.h>
#include <strings.h>

#include "terminal/output.h"
#include "terminal/terminal_io.h"
#include "util/environment.h"
#include "util/version.h"

namespace {

constexpr const char* kExampleHost = "monitor.example.com";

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
           "Options:\n"
           "  -c, --command <line>      Execute given line and exit (can be used multiple times).\n";
}

std::string optionsText()
{
    std::string text =
        "  -h, --help                Display this help message.\n"
        "  -i, --incident <id>       Set incident with given ID as AI assistant conversation context.\n"
        "  -n, --node <name>         Set object with given name as current object.\n"
        "  -o, --object <id>         Set object with given ID as current object.\n"
        "  -p, --password <password> Password for authentication.\n";
    text += "  -s, --server <server>     Server host name or URL (for example ";
    text += kExampleHost;
    text += " or\n";
    text += std::string(28, ' ') + "https://" + kExampleHost + ":8443).\n";
    text +=
        "  -u, --user <user>         User name for authentication.\n"
        "  -V, --version             Display version information.\n"
        "      --clear-session       Delete saved session for server and exit.\n"
        "      --no-save-session     Do not save session token for reuse.\n"
        "      --no-verify-ssl       Do not verify server SSL certificate.\n"
        "      --plain               Force plain text output without colors and formatting.\n"
        "\n"
        "Environment variables ORVANE_SERVER, ORVANE_USER, and ORVANE_PASSWORD are used as\n"
        "defaults for options -s, -u, and -p.\n"
        "\n";
    return text;
}

const option kLongOptions[] = {
    {"clear-session", no_argument, nullptr, 'C'},
    {"command", required_argument, nullptr, 'c'},
    {"help", no_argument, nullptr, 'h'},
    {"incident", required_argument, nullptr, 'i'},
    {"no-save-session", no_argument, nullptr, 'S'},
    {"no-verify-ssl", no_argument, nullptr, 'k'},
    {"node", required_argument, nullptr, 'n'},
    {"object", required_argument, nullptr, 'o'},
    {"password", required_argument, nullptr, 'p'},
    {"plain", no_argument, nullptr, 'l'},
    {"server", required_argument, nullptr, 's'},
    {"user", required_argument, nullptr, 'u'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// Reads the identifier of -i or -o; false, with the error printed, when it is not one.
bool readIdOption(const char* text, const char* what, uint32_t& id)
{
    id = parseIdArgument(text);
    if (id != 0)
        return true;
    printError("invalid %s ID \"%s\"", what, text);
    return false;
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
    if (value == ':')
        printError("option \"%s\" needs a value", typed.c_str());
    else if (typed.starts_with("--") && optopt != 0)
        printError("option \"%s\" takes no value", typed.c_str()); // "--plain=yes"
    else
        printError("unrecognized option \"%s\"", typed.c_str());
}

// Parses the options; returns the exit code when one of them ends the program.
std::optional<int> parseOptions(int argc, char** argv, StartupOptions& options)
{
    opterr = 0;
    // 0, not 1: only then does GNU getopt forget its state (a cluster cut short, arguments it
    // was moving behind the options) and start afresh.
    optind = 0;
    int value;
    int optindBefore = optind;
    // The leading ':' tells a missing value (':') from an unknown option ('?').
    while ((value = getopt_long(argc, argv, ":c:hi:n:o:p:s:u:V", kLongOptions, nullptr)) != -1)
    {
        switch (value)
        {
        case 'C':
            options.clearSession = true;
            break;
        case 'c':
            if (options.aiFrontEnd)
            {
                writeToStdout(helpText(true));
                return 1;
            }
            options.commands.push_back(optarg);
            break;
        case 'h':
            writeToStdout(helpText(options.aiFrontEnd));
            return 0;
        case 'i':
            if (!readIdOption(optarg, "incident", options.incidentId))
                return 1;
            break;
        case 'S':
            options.saveSession = false;
            break;
        case 'k':
            options.verifyCertificate = false;
            break;
        case 'n':
            options.nodeName = optarg;
            break;
        case 'o':
            if (!readIdOption(optarg, "object", options.objectId))
                return 1;
            break;
        case 'p':
            options.password = optarg;
            // Others can read the command line in the process list; the copy is all we need.
            explicit_bzero(optarg, std::strlen(optarg));
            break;
        case 'l':
            options.plain = true;
            break;
        case 's':
            options.server = optarg;
            break;
        case 'u':
            options.user = optarg;
            break;
        case 'V':
            writeToStdout(versionText(options.aiFrontEnd));
            return 0;
        case '?':
        case ':':
            // Named first: the help that follows is long and does not say what was wrong.
            reportOptionError(value, argv, optindBefore);
            writeToStdout(helpText(options.aiFrontEnd));
            return 1;
        default:
            break;
        }
        optindBefore = optind;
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
}

} // namespace

bool isAiProgramName(const char* argv0)
{
    const char* base = baseName(argv0 != nullptr ? argv0 : "");
    return strncasecmp(base, "orvai", 5) == 0 && (base[5] == '\0' || base[5] == '.');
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
    return versionText(aiFrontEnd) + usageText(aiFrontEnd) + optionsText();
}

bool environmentAsksForPlainOutput()
{
    // NO_COLOR: any non-empty value. A dumb terminal shows escape sequences as text.
    return nonEmptyEnvironmentVariable("NO_COLOR").has_value() || environmentVariable("TERM") == "dumb";
}

std::optional<int> processCommandLine(int argc, char** argv, StartupOptions& options)
{
    options.aiFrontEnd = isAiProgramName(argc > 0 ? argv[0] : nullptr);
    const bool plainByEnvironment = !isStdoutTerminal() || environmentAsksForPlainOutput();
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
    return std::nullopt;
}
