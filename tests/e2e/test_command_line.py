# SPDX-License-Identifier: Apache-2.0
# The command line as users see it: help and version texts, option errors, exit codes,
# plain output and the choice of front end by program name.
import pytest

# Also run against the Windows build under Wine (scripts/test-windows).
pytestmark = pytest.mark.wine

VERSION_LINE = "Orvane {}  Version 7.0.5 Build 7.0-1155-gd1faffc9fd\n"
SECOND_LINE = "Command-line client for the Orvane network monitoring server\n"

OPTIONS = (
    "  -h, --help                Display this help message.\n"
    "  -i, --incident <id>       Set incident with given ID as AI assistant conversation context.\n"
    "  -n, --node <name>         Set object with given name as current object.\n"
    "  -o, --object <id>         Set object with given ID as current object.\n"
    "  -p, --password <password> Password for authentication.\n"
    "  -q, --quiet               Do not print informational messages (warnings and errors are shown).\n"
    "  -s, --server <server>     Server host name or URL (for example monitor.example.com or\n"
    "                            https://monitor.example.com:8443).\n"
    "  -u, --user <user>         User name for authentication.\n"
    "  -v, --verbose             Trace requests and streams on standard error.\n"
    "  -V, --version             Display version information.\n"
    "  -X, --no-startup-file     Do not run the startup file (orvshellrc).\n"
    "      --ai-timeout <seconds> Wait at most this long for an AI assistant answer (default 120).\n"
    "      --clear-session       Delete saved session for server and exit.\n"
    "      --no-pager            Do not pass long output at the terminal through a pager.\n"
    "      --no-save-session     Do not save session token for reuse.\n"
    "      --no-verify-ssl       Do not verify server SSL certificate.\n"
    "      --plain               Force plain text output without colors and formatting.\n"
    "      --timeout <seconds>   Time limit for each request and connection set-up\n"
    "                            (default ORVANE_TIMEOUT, else 30).\n"
    "\n"
    "Environment variables ORVANE_SERVER, ORVANE_USER, and ORVANE_PASSWORD are used as\n"
    "defaults for options -s, -u, and -p.\n"
    "\n"
)

# Options of orvshell alone, in their place among the others.
CLEAR_SESSION = "      --clear-session       Delete saved session for server and exit.\n"
SHELL_OPTIONS = OPTIONS.replace(CLEAR_SESSION, CLEAR_SESSION + (
    "      --format <format>     Output format: text (default), json (one JSON value per\n"
    "                            line) or tsv (tab-separated values after a header line).\n"
    "                            The interactive prompt always shows text.\n"
))

SHELL_VERSION = VERSION_LINE.format("Shell") + SECOND_LINE + "\n"
AI_VERSION = VERSION_LINE.format("AI Assistant") + SECOND_LINE + "\n"

SHELL_HELP = SHELL_VERSION + (
    "Usage: orvshell [OPTIONS] [file]\n"
    "\n"
    "Commands are read from given file, or from standard input if it is not a terminal, and\n"
    "executed until first failure. Otherwise interactive session is started.\n"
    "\n"
    "Options:\n"
    "  -c, --command <line>      Execute given line and exit (can be used multiple times).\n"
) + SHELL_OPTIONS

AI_HELP = AI_VERSION + (
    "Usage: orvai [OPTIONS] [message]\n"
    "\n"
    "If message is given on command line or provided on standard input, it is sent to assistant\n"
    "and tool exits after printing response. Otherwise interactive session is started.\n"
    "\n"
    "Options:\n"
) + OPTIONS


TRY_SHELL = "Try 'orvshell --help' for more information.\n"
TRY_AI = "Try 'orvai --help' for more information.\n"


def assert_clean(result):
    """Plain output: no escape byte anywhere when the output is not a terminal."""
    assert b"\x1b" not in result.stdout
    assert b"\x1b" not in result.stderr


@pytest.mark.parametrize("prog, args, code, stdout, stderr", [
    (None, ["--help"], 0, SHELL_HELP, ""),
    (None, ["-h", "-x"], 0, SHELL_HELP, ""),
    ("orvai", ["-h"], 0, AI_HELP, ""),
    (None, ["--version"], 0, SHELL_VERSION, ""),
    ("orvai", ["-V"], 0, AI_VERSION, ""),
    # Unknown options and missing values: a line naming them, then one pointing to the help,
    # both on standard error; exit 1.
    (None, ["-x"], 1, "", 'Error: unrecognized option "-x"\n' + TRY_SHELL),
    (None, ["--bogus"], 1, "", 'Error: unrecognized option "--bogus"\n' + TRY_SHELL),
    (None, ["--bogus=1"], 1, "", 'Error: unrecognized option "--bogus"\n' + TRY_SHELL),
    (None, ["--plain", "-ly"], 1, "", 'Error: unrecognized option "-l"\n' + TRY_SHELL),
    (None, ["--plain=yes"], 1, "", 'Error: option "--plain" takes no value\n' + TRY_SHELL),
    (None, ["-s"], 1, "", 'Error: option "-s" needs a value\n' + TRY_SHELL),
    (None, ["-Vs"], 0, SHELL_VERSION, ""),
    (None, ["-u", "x", "-s"], 1, "", 'Error: option "-s" needs a value\n' + TRY_SHELL),
    ("orvai", ["--server"], 1, "", 'Error: option "--server" needs a value\n' + TRY_AI),
    ("orvai", ["-x"], 1, "", 'Error: unrecognized option "-x"\n' + TRY_AI),
    # The long-only options have no short form.
    (None, ["-C"], 1, "", 'Error: unrecognized option "-C"\n' + TRY_SHELL),
    (None, ["-S"], 1, "", 'Error: unrecognized option "-S"\n' + TRY_SHELL),
    (None, ["-k"], 1, "", 'Error: unrecognized option "-k"\n' + TRY_SHELL),
    (None, ["-l"], 1, "", 'Error: unrecognized option "-l"\n' + TRY_SHELL),
    # -c is not an option of the assistant front end (named as typed); options before it act first.
    ("orvai", ["-s", "x", "-c", "pwd"], 1, "", 'Error: option "-c" is not available in orvai\n' + TRY_AI),
    ("orvai", ["-cpwd"], 1, "", 'Error: option "-c" is not available in orvai\n' + TRY_AI),
    ("orvai", ["--comm=pwd"], 1, "", 'Error: option "--command" is not available in orvai\n' + TRY_AI),
    ("orvai", ["-V", "-c", "pwd"], 0, AI_VERSION, ""),
])
def test_help_version_and_option_errors(orvshell, prog, args, code, stdout, stderr):
    result = orvshell(*args, prog=prog)
    assert (result.returncode, result.out, result.err) == (code, stdout, stderr)


@pytest.mark.parametrize("prog, args, env, message", [
    (None, ["-s", "x", "-o", "abc"], {}, 'invalid object ID "abc"'),
    (None, ["-s", "x", "-o", "0"], {}, 'invalid object ID "0"'),
    (None, ["-s", "x", "-i", "0x"], {}, 'invalid incident ID "0x"'),
    ("orvai", ["-o", "abc", "-c", "pwd"], {}, 'invalid object ID "abc"'),
    (None, ["-s", "x", "-n", "core", "-o", "5"], {}, "options -n and -o cannot be used together"),
    ("orvai", ["-s", "x", "-i", "7", "-n", "core"], {}, "only one context source can be used"),
    ("orvai", ["-s", "x", "-i", "7", "-o", "0x1F"], {}, "only one context source can be used"),
    (None, ["-s", "x", "a.txt", "b.txt"], {}, "only one source of commands can be used"),
    (None, ["-s", "x", "-c", "pwd", "a.txt"], {}, "only one source of commands can be used"),
    (None, [], {}, "server is not specified (use -s option or ORVANE_SERVER environment variable)"),
    (None, ["-u", "admin"], {"ORVANE_SERVER": ""},
     "server is not specified (use -s option or ORVANE_SERVER environment variable)"),
    (None, ["--clear-session"], {},
     "server is not specified (use -s option or ORVANE_SERVER environment variable)"),
])
def test_invalid_command_lines(orvshell, prog, args, env, message):
    result = orvshell(*args, prog=prog, env=env)
    assert result.returncode == 1
    assert result.out == ""
    assert result.err == f"Error: {message}\n"
    assert_clean(result)


def test_first_failing_check_wins(orvshell):
    # -n with -o is checked before the missing server.
    result = orvshell("-n", "core", "-o", "5")
    assert result.err == "Error: options -n and -o cannot be used together\n"


@pytest.mark.parametrize("argv0, title", [
    ("orvai", "AI Assistant"),
    ("ORVAI", "AI Assistant"),
    ("orvai.exe", "AI Assistant"),
    ("/opt/tools/OrvAI.sh", "AI Assistant"),
    ("C:\\tools\\orvai.exe", "AI Assistant"),
    ("orvai2", "Shell"),
    ("orvshell", "Shell"),
])
def test_front_end_chosen_by_program_name(orvshell, argv0, title):
    result = orvshell("--version", argv0=argv0)
    assert result.returncode == 0
    assert result.out.startswith(VERSION_LINE.format(title))


def test_shell_accepts_incident_with_object(orvshell):
    # The shell front end takes an incident together with an object; the check of the
    # server comes after it.
    result = orvshell("-i", "3", "-o", "4")
    assert result.err == "Error: server is not specified (use -s option or ORVANE_SERVER environment variable)\n"


# Where server, user and password come from: the later of two options wins, an option
# beats its variable, and an empty variable counts as described in each case. "{url}"
# stands for the simulator's address.
@pytest.mark.parametrize("args, env, login", [
    (["-s", "http://unused.invalid", "-s", "{url}", "-u", "nobody", "-u", "admin", "-p", "x", "-p", "orvane-demo"],
     {}, {"username": "admin", "password": "orvane-demo"}),
    (["-s", "{url}", "-u", "admin", "-p", "orvane-demo"],
     {"ORVANE_SERVER": "http://unused.invalid", "ORVANE_USER": "nobody", "ORVANE_PASSWORD": "x"},
     {"username": "admin", "password": "orvane-demo"}),
    # an empty -u is no user name, so the variable fills it in
    (["-u", "", "-p", "orvane-demo"], {"ORVANE_SERVER": "{url}", "ORVANE_USER": "admin"},
     {"username": "admin", "password": "orvane-demo"}),
    # an empty -p is a password: the variable is not read
    (["-s", "{url}", "-u", "admin", "-p", "orvane-demo", "-p", ""], {"ORVANE_PASSWORD": "orvane-demo"},
     {"username": "admin", "password": ""}),
], ids=["later-option-wins", "option-beats-variable", "empty-user-option", "empty-password-option"])
def test_option_and_environment_precedence(sim, orvshell, args, env, login):
    fill = lambda text: text.replace("{url}", sim.url)  # noqa: E731
    result = orvshell(*map(fill, args), "--no-save-session", "-c", "pwd",
                      env={name: fill(value) for name, value in env.items()})
    assert [r.json for r in sim.requests("POST", "/v1/login")] == [login]
    expected_code = 0 if login["password"] else 2
    assert result.returncode == expected_code
    assert result.err.startswith(f"Connecting to {sim.url}...\n")


def test_empty_user_variable_leaves_the_user_name_empty(sim, orvshell):
    result = orvshell("-s", sim.url, "-p", "orvane-demo", env={"ORVANE_USER": ""})
    assert (result.returncode, result.out, result.err) == (
        2, "", "Error: user name is not specified (use -u option or ORVANE_USER environment variable)\n")
    assert sim.log == []
