# SPDX-License-Identifier: Apache-2.0
# Where a run's input comes from and how its exit code follows: -c lines, a command file,
# piped standard input, the startup file, and the message of orvai. Output is plain (pipes).
import os

import pytest

from simulator import DEFAULT_PASSWORD, DEFAULT_USER

# Also run against the Windows build under Wine (scripts/test-windows).
pytestmark = pytest.mark.wine

SIGN_IN = ("-u", DEFAULT_USER, "-p", DEFAULT_PASSWORD, "--no-save-session")
UNKNOWN = 'Error: unknown command "{}" (use "help" for list of available commands)\n'
WHERE = "Warning: command at line {} of {} failed\n"


def run(orvshell, sim, *args, **kwargs):
    return orvshell("-s", sim.url, *SIGN_IN, *args, **kwargs)


def connecting(sim):
    return f"Connecting to {sim.url}...\n"


def write_startup_file(orvshell, text):
    folder = orvshell.appdata / "orvshell"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "orvshellrc").write_bytes(text.encode())


def script_requests(sim):
    return [r for r in sim.requests() if "execute-script" in r.path]


COMMAND_LINES = [
    # args, exit code, stdout, stderr after the sign-in line
    (["-c", "pwd", "-c", "pwd"], 0, "/\n/\n", ""),
    (["-c", "pwd", "-c", "bogus", "-c", "pwd"], 1, "/\n", UNKNOWN.format("bogus")),
    # an earlier exit stops the later lines, and that is a success
    (["-c", "exit", "-c", "bogus"], 0, "", ""),
    (["-c", "ai", "-c", "/exit", "-c", "exit", "-c", "bogus"], 0, "", ""),
    (["-c", "orvsl {", "-c", "pwd"], 1, "", 'Error: incomplete command "orvsl {"\n'),
    # completeness follows the mode the earlier lines left behind
    (["-c", "orvsl", "-c", "{"], 1, "", 'Error: incomplete command "{"\n'),
    (["-c", "   ", "-c", "# comment", "-c", "pwd"], 0, "/\n", ""),
]


@pytest.mark.parametrize("args, code, out, err", COMMAND_LINES)
def test_command_lines_run_in_order_until_the_first_failure(sim, orvshell, args, code, out, err):
    # A pipe on standard input is not read when -c lines are given.
    r = run(orvshell, sim, *args, stdin="bogus-from-stdin\n")
    assert (r.returncode, r.out, r.err) == (code, out, connecting(sim) + err)
    assert script_requests(sim) == []


BATCHES = [
    # standard input, exit code, stdout, stderr after the sign-in line
    ("pwd\nexit\nbogus\n", 0, "/\n", ""),
    ("pwd\nbogus\npwd\n", 1, "/\n", UNKNOWN.format("bogus") + WHERE.format(2, "standard input")),
    # a byte-order mark before the first command is not part of it
    ("\ufeffpwd\n\npwd\nbogus\n", 1, "/\n/\n", UNKNOWN.format("bogus") + WHERE.format(4, "standard input")),
    ("\r\n  pwd  \r\n\t\r\npwd", 0, "/\n/\n", ""),
    # one line of 10000 bytes is one comment, not pieces that run as commands
    ("#" + "x" * 9999 + "\npwd\n", 0, "/\n", ""),
    # input that ends inside a block runs nothing of it and names the line it began on
    ("pwd\n\norvsl {\n  x = 1;\n", 1, "/\n",
     "Error: unexpected end of input in command at line 3 of standard input\n"),
    ("", 0, "", ""),
]


@pytest.mark.parametrize("stdin, code, out, err", BATCHES)
def test_piped_standard_input_runs_as_a_batch(sim, orvshell, stdin, code, out, err):
    r = run(orvshell, sim, stdin=stdin)
    assert (r.returncode, r.out, r.err) == (code, out, connecting(sim) + err)
    assert script_requests(sim) == []


@pytest.mark.parametrize("content, code, out, err", [
    (b"pwd\r\nexit\r\nbogus\r\n", 0, "/\n", ""),
    (b"pwd\nbogus\npwd\n", 1, "/\n", UNKNOWN.format("bogus") + WHERE.format(2, "{path}")),
    (b"\xef\xbb\xbfpwd\r\n", 0, "/\n", ""),
    (b"orvsl {\n", 1, "", "Error: unexpected end of input in command at line 1 of {path}\n"),
])
def test_command_file_runs_until_the_first_failure(sim, orvshell, tmp_path, content, code, out, err):
    path = tmp_path / "commands.txt"
    path.write_bytes(content)
    r = run(orvshell, sim, path, stdin="bogus-from-stdin\n")
    assert (r.returncode, r.out, r.err) == (code, out, connecting(sim) + err.replace("{path}", str(path)))


# A command file that cannot be read is refused before the sign-in: nothing reaches the server.
@pytest.mark.parametrize("make, reason", [
    (lambda d: d / "missing.txt", "No such file or directory"),
    # a folder opens on Linux but cannot be read: it must not pass for an empty file
    (lambda d: d, "Is a directory"),
])
def test_unreadable_command_file_is_an_error(sim, orvshell, tmp_path, make, reason):
    path = make(tmp_path)
    r = run(orvshell, sim, path)
    assert (r.returncode, r.out) == (1, "")
    assert r.err == f'Error: cannot open file "{path}" ({reason})\n'
    assert sim.log == []


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads files whatever their mode")
def test_command_file_without_read_permission(sim, orvshell, tmp_path):
    path = tmp_path / "secret.txt"
    path.write_text("pwd\n")
    path.chmod(0)
    r = run(orvshell, sim, path)
    assert (r.returncode, r.out) == (1, "")
    assert r.err == f'Error: cannot open file "{path}" (Permission denied)\n'
    assert sim.log == []


INVALID_EXIT = 'Error: invalid exit code "{}" (use a number from 0 to 255)\n'


# "exit N" ends the run with N wherever the commands come from; anything else after "exit"
# is a failing command.
@pytest.mark.parametrize("source, commands, code, out, err", [
    ("-c", ["pwd", "exit 3", "pwd"], 3, "/\n", ""),
    ("-c", ["exit 0", "bogus"], 0, "", ""),
    ("-c", ["console", "/exit 255", "pwd"], 255, "", ""),
    ("-c", ["pwd", "exit 256", "pwd"], 1, "/\n", INVALID_EXIT.format("256")),
    ("-c", ["exit soon"], 1, "", INVALID_EXIT.format("soon")),
    ("file", ["pwd", "exit 7", "bogus"], 7, "/\n", ""),
    ("file", ["exit -1", "pwd"], 1, "", INVALID_EXIT.format("-1") + WHERE.format(1, "{path}")),
    ("stdin", ["pwd", "quit 42", "bogus"], 42, "/\n", ""),
    ("-", ["exit 9"], 9, "", ""),
])
def test_exit_with_a_code_ends_the_run_with_it(sim, orvshell, tmp_path, source, commands, code, out, err):
    path = tmp_path / "commands.txt"
    path.write_text("".join(line + "\n" for line in commands))
    text = "".join(line + "\n" for line in commands)
    args = {"-c": [a for line in commands for a in ("-c", line)], "file": [path], "stdin": [], "-": ["-"]}[source]
    r = run(orvshell, sim, *args, stdin=text if source in ("stdin", "-") else "")
    assert (r.returncode, r.out, r.err) == (code, out, connecting(sim) + err.replace("{path}", str(path)))


def test_dash_reads_the_command_file_from_standard_input(sim, orvshell):
    r = run(orvshell, sim, "-", stdin="pwd\nbogus\npwd\n")
    assert (r.returncode, r.out) == (1, "/\n")
    assert r.err == connecting(sim) + UNKNOWN.format("bogus") + WHERE.format(2, "standard input")


def startup_warning(orvshell, line):
    return f"Warning: command at line {line} of startup file {orvshell.shown_user_file('orvshellrc')} failed\n"


@pytest.mark.parametrize("flow", [
    {"args": ["-c", "pwd"]},
    {"args": [], "stdin": "pwd\n"},
    {"args": ["{file}"]},
])
def test_startup_file_runs_first_and_its_failures_are_only_warnings(sim, orvshell, tmp_path, flow):
    write_startup_file(orvshell, "\ufeff\n\n\n\nbogus\n# comment\npwd\norvsl {\n  x = 1;\n")
    command_file = tmp_path / "commands.txt"
    command_file.write_text("pwd\n")
    args = [str(command_file) if a == "{file}" else a for a in flow["args"]]
    r = run(orvshell, sim, *args, stdin=flow.get("stdin", ""))
    assert r.returncode == 0
    assert r.out == "/\n/\n"
    assert r.err == (connecting(sim) + UNKNOWN.format("bogus") + startup_warning(orvshell, 5)
                     + f"Error: unexpected end of input in command at line 8 of startup file "
                     f"{orvshell.shown_user_file('orvshellrc')}\n")


@pytest.mark.parametrize("exit_line", ["exit", "exit 5"])
def test_exit_in_startup_file_ends_only_the_startup_file(sim, orvshell, exit_line):
    write_startup_file(orvshell, exit_line + "\nbogus\n")
    r = run(orvshell, sim, "-c", "pwd", "-c", "pwd")
    assert (r.returncode, r.out, r.err) == (0, "/\n/\n", connecting(sim))


@pytest.mark.parametrize("option", ["-X", "--no-startup-file"])
@pytest.mark.parametrize("prog", [None, "orvai"])
def test_startup_file_is_skipped_on_request(sim, orvshell, option, prog):
    from routes_chat import chat
    sim.chat.on(None, chat.answer("ok"))
    write_startup_file(orvshell, "bogus\ncd /Infrastructure Services/Lab\n= 1\n")
    args = ["hello"] if prog else ["-c", "pwd"]
    r = run(orvshell, sim, option, *args, prog=prog)
    assert (r.returncode, r.out, r.err) == (0, "\nok\n" if prog else "/\n", connecting(sim))
    assert script_requests(sim) == []


# The location of -o and -n is set after the startup file: the command line wins.
@pytest.mark.parametrize("args, path", [
    (["-o", "10"], "/Infrastructure Services/Europe/Z\u00fcrich"),
    (["-n", "Z\u00fcrich Gateway"], "/Infrastructure Services/Europe/Z\u00fcrich/Z\u00fcrich Gateway"),
    ([], "/Infrastructure Services/Lab"),
], ids=["object", "node", "none"])
def test_command_line_location_wins_over_the_startup_file(sim, orvshell, args, path):
    write_startup_file(orvshell, "cd /Infrastructure Services/Lab\n")
    r = run(orvshell, sim, *args, "-c", "pwd")
    assert (r.returncode, r.out, r.err) == (0, path + "\n", connecting(sim))


def test_orvai_one_shot_answer_stands_alone_on_standard_output(sim, orvshell):
    """The startup file still runs (its location is the assistant's context, its warnings are
    shown), but nothing it prints comes before the answer."""
    from routes_chat import chat
    sim.chat.on(None, chat.answer("**Hello**"))
    write_startup_file(orvshell, "cd /Infrastructure Services/Lab\n= 42\nls\nbogus\nalias\n")
    for stdin, args in (("", ["hello"]), ("hello\n", [])):
        r = run(orvshell, sim, *args, prog="orvai", stdin=stdin)
        assert (r.returncode, r.out) == (0, "\nHello\n")
        assert r.err == connecting(sim) + UNKNOWN.format("bogus") + startup_warning(orvshell, 4)
    [message] = [q.json for q in sim.requests("POST", "/v1/ai/chat/1/message")][:1]
    assert message == {"message": "hello", "context": {"objectId": 262}}
    assert len(script_requests(sim)) == 2


def test_startup_file_mode_lasts_only_until_its_end(sim, orvshell):
    # Left in ORVSL mode, the file would make "{" an unfinished script instead of a command.
    write_startup_file(orvshell, "orvsl\n")
    r = run(orvshell, sim, "-c", "{")
    assert (r.returncode, r.out) == (1, "")
    assert r.err == connecting(sim) + UNKNOWN.format("{")


@pytest.mark.parametrize("stdin", [" \t\r\n\n", ""])
def test_orvai_with_nothing_to_send_on_a_pipe(sim, orvshell, stdin):
    r = run(orvshell, sim, prog="orvai", stdin=stdin)
    assert (r.returncode, r.out) == (1, "")
    assert r.err == connecting(sim) + "Error: message is empty\n"

