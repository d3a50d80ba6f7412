# SPDX-License-Identifier: Apache-2.0
# The interactive session at a terminal (pexpect): banner, prompts in every mode, Ctrl+C,
# Ctrl+D, history recall and the history file.
import io
import os
import re
import signal
import stat
import termios
from pathlib import Path

import pexpect
import pytest

from routes_chat import chat
from routes_console import console
from simulator import DEFAULT_PASSWORD, DEFAULT_USER

SIGN_IN = ("-u", DEFAULT_USER, "-p", DEFAULT_PASSWORD, "--no-save-session")
SGR = re.compile(rb"\x1b\[[0-9;]*m")
GOODBYE = "\r\n\x1b[90mGoodbye!\x1b[0m\r\n"
UP = "\x1b[A"
# Step actions besides a line to type: keys, and text typed without Enter.
CTRL_C, CTRL_D, TYPE = object(), object(), object()


def prompt(text, plain=False):
    return f"{text}> " if plain else f"\x1b[36;1m{text}>\x1b[0m "


def start(orvshell, sim, *args, prog=None, env=None):
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, *args, prog=prog, env=env)
    child.logfile_read = io.BytesIO()
    return child


def home(sim, mode=""):
    return prompt(f"{sim.host}:{sim.port}:/{mode}")


def drive(child, steps):
    """Each step: (action, text expected next). An action is a line to type, CTRL_C, CTRL_D,
    or (TYPE, text) for keys without Enter."""
    for action, expected in steps:
        if action is CTRL_C:
            child.sendintr()
        elif action is CTRL_D:
            child.sendcontrol("d")
        elif isinstance(action, tuple) and action[0] is TYPE:
            child.send(action[1])
        else:
            child.sendline(action)
        child.expect_exact(expected)


def expect_goodbye(child):
    child.expect_exact(GOODBYE)
    child.expect(pexpect.EOF)
    child.wait()
    assert (child.exitstatus, child.signalstatus) == (0, None)
    assert_terminal_restored(child)


def assert_terminal_restored(child):
    local_flags = termios.tcgetattr(child.child_fd)[3]
    assert local_flags & termios.ECHO and local_flags & termios.ICANON


def write_startup_file(orvshell, text):
    folder = orvshell.appdata / "orvshell"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "orvshellrc").write_text(text)


SHELL_HINTS = ["Use help for list of available commands.",
               "Try ls to list objects, cd <name> to go to one (Tab completes names), help for more."]


@pytest.mark.parametrize("prog, plain, title, hints, mode", [
    (None, False, "Orvane Shell", SHELL_HINTS, ""),
    ("orvai", False, "Orvane AI Assistant",
     ["Type your questions or commands. Use /help for list of available commands."], " ai"),
    (None, True, "Orvane Shell", SHELL_HINTS, ""),
])
def test_banner_and_first_prompt(sim, orvshell, prog, plain, title, hints, mode):
    child = start(orvshell, sim, *(["--plain"] if plain else []), prog=prog)
    if plain:
        banner = f"\r\n{title}\r\nConnected to {sim.url}\r\n" + "".join(f"{hint}\r\n" for hint in hints) + "\r\n"
    else:
        banner = (f"\r\n\x1b[34;1m{title}\x1b[0m\r\n\x1b[90mConnected to \x1b[0m\x1b[90m{sim.url}\x1b[0m\r\n"
                  + "".join(f"\x1b[90m{hint}\x1b[0m\r\n" for hint in hints) + "\r\n")
    child.expect_exact(banner + prompt(f"{sim.host}:{sim.port}:/{mode}", plain))
    if plain:
        assert SGR.search(child.logfile_read.getvalue()) is None
    child.sendcontrol("d")
    child.expect_exact("Goodbye!")
    child.expect(pexpect.EOF)


def test_modes_show_in_the_prompt_and_end_of_input_leaves_them(sim, orvshell):
    child = start(orvshell, sim)
    child.expect_exact(home(sim))
    drive(child, [
        ("ai", home(sim, " ai")),
        ("/exit", home(sim)),
        ("orvsl", home(sim, " orvsl")),
        (CTRL_D, "\r\n" + home(sim)),
        ("  \t ", home(sim)),
        # end of input inside an unfinished input drops it and stays in the mode
        ("orvsl {", prompt("...")),
        (CTRL_D, "\r\n" + home(sim)),
        ("pwd", "/\r\n" + home(sim)),
    ])
    # in the home mode it ends the session: one line end, then the goodbye
    child.sendcontrol("d")
    expect_goodbye(child)


def test_orvai_returns_to_the_assistant_mode(sim, orvshell):
    child = start(orvshell, sim, prog="orvai")
    child.expect_exact(home(sim, " ai"))
    drive(child, [
        ("/orvsl", home(sim, " orvsl")),
        (CTRL_D, "\r\n" + home(sim, " ai")),
        ("/pwd", "/\r\n" + home(sim, " ai")),
    ])
    child.sendline("/exit")
    expect_goodbye(child)


def hint(home_mode="shell"):
    return f"\x1b[90m/exit or Ctrl+D returns to {home_mode} mode\x1b[0m\r\n"


def test_entering_a_mode_says_how_to_leave_and_exit_leaves_the_assistant(sim, orvshell):
    sim.console.on("exit", console.output("console got exit\n"))
    child = start(orvshell, sim)
    child.expect_exact(home(sim))
    drive(child, [
        ("ai", "ai\r\n" + hint() + home(sim, " ai")),
        # nobody asks the assistant "exit" or "quit": alone they leave the mode
        ("Exit ", "\r\n" + home(sim)),
        ("ai", hint() + home(sim, " ai")),
        ("quit", "\r\n" + home(sim)),
        # the console and ORVSL code take the word as it is; the hint told the way out
        ("console", "console\r\n" + hint() + home(sim, " console")),
        ("exit", "console got exit\r\n" + home(sim, " console")),
        # a switch between two modes other than the home mode says it again
        ("/orvsl", "/orvsl\r\n" + hint() + home(sim, " orvsl")),
        (CTRL_D, "\r\n" + home(sim)),
        # no hint when nothing changed
        ("pwd", "pwd\r\n/\r\n" + home(sim)),
    ])
    child.sendcontrol("d")
    expect_goodbye(child)
    assert sim.chat.chats == {}
    assert sim.console.commands() == ["exit"]


def test_quit_ends_orvai_and_its_modes_lead_back_to_the_assistant(sim, orvshell):
    child = start(orvshell, sim, prog="orvai")
    child.expect_exact(home(sim, " ai"))
    drive(child, [("/orvsl", hint("AI") + home(sim, " orvsl")), ("/exit", "/exit\r\n" + home(sim, " ai"))])
    child.sendline("quit")
    expect_goodbye(child)
    assert sim.chat.chats == {}


def test_ctrl_c_discards_what_was_typed_and_the_session_goes_on(sim, orvshell):
    child = start(orvshell, sim)
    child.expect_exact(home(sim))
    drive(child, [
        ((TYPE, "pwd"), "pwd"),
        # one line end after the ^C, then a fresh prompt
        (CTRL_C, "^C\r\n" + home(sim)),
        ("orvsl {", prompt("...")),
        ("  x = 1;", prompt("...")),
        (CTRL_C, "^C\r\n" + home(sim)),
        # had the block survived, this would close and run it
        ("}", 'Error: unknown command "}"'),
    ])
    child.expect_exact(home(sim))
    child.sendline("exit")
    expect_goodbye(child)


def test_ctrl_c_at_a_sign_in_prompt_ends_the_program_and_restores_the_terminal(sim, orvshell):
    child = orvshell.spawn("-s", sim.url, "--no-save-session")
    child.expect_exact(f"User name for {sim.url}: ")
    child.send("adm")
    child.expect_exact("adm")
    child.sendintr()
    child.expect(pexpect.EOF)
    child.wait()
    assert child.signalstatus == signal.SIGINT
    assert_terminal_restored(child)


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT], ids=["TERM", "HUP", "QUIT"])
@pytest.mark.parametrize("at", ["shell", "user-name"])
def test_ending_signal_at_a_prompt_restores_the_terminal(sim, orvshell, signum, at):
    if at == "shell":
        child = start(orvshell, sim)
        child.expect_exact(home(sim))
    else:
        child = orvshell.spawn("-s", sim.url, "--no-save-session")
        child.expect_exact(f"User name for {sim.url}: ")
    child.send("pw")
    child.expect_exact("pw")
    os.kill(child.pid, signum)
    child.expect(pexpect.EOF)
    child.wait()
    if signum == signal.SIGTERM and at == "shell":
        # The session's own SIGTERM handling: it closes and exits 143.
        assert (child.exitstatus, child.signalstatus) == (143, None)
    else:
        assert child.signalstatus == signum
    assert_terminal_restored(child)


def test_ctrl_z_then_fg_redraws_the_prompt_and_the_line(sim, orvshell):
    # Under a shell with job control, as at a user's terminal: only there does Ctrl+Z stop.
    shell = pexpect.spawn("bash", ["--norc", "--noprofile", "-i"], env=orvshell.env({"TERM": "xterm", "PS1": "$ "}),
                          timeout=10, dimensions=(24, 120))
    try:
        shell.expect_exact("$ ")
        shell.sendline(" ".join([str(orvshell.bin), "-s", sim.url, *SIGN_IN]))
        shell.expect_exact(home(sim))
        shell.send("pw")
        shell.expect_exact("pw")
        shell.sendcontrol("z")
        shell.expect("Stopped")
        shell.expect_exact("$ ")
        shell.sendline("fg")
        shell.expect_exact(f"{SIGN_IN[-1]}\r\n")  # the shell names the job it continues
        # The prompt and the half-typed line come back; the rest of the line completes it.
        shell.expect_exact(home(sim) + "pw")
        shell.sendline("d")
        shell.expect_exact("d\r\n/\r\n" + home(sim))
        shell.sendcontrol("d")
        shell.expect_exact(GOODBYE)
        shell.expect_exact("$ ")
    finally:
        shell.close(force=True)


def test_ctrl_z_where_nothing_can_stop_the_program_keeps_the_line(sim, orvshell):
    # Started without a job-control shell, the program is not stopped by Ctrl+Z: the line is
    # drawn again below "^Z" and editing goes on.
    child = start(orvshell, sim)
    child.expect_exact(home(sim))
    drive(child, [((TYPE, "pw"), "pw"), ((TYPE, "\x1a"), "^Z\r\n" + home(sim) + "pw"), ("d", "d\r\n/\r\n" + home(sim))])
    child.sendcontrol("d")
    expect_goodbye(child)


def test_up_arrow_recalls_whole_inputs(sim, orvshell):
    child = start(orvshell, sim)
    child.expect_exact(home(sim))
    drive(child, [
        ("pwd", "/\r\n" + home(sim)),
        ((TYPE, UP + "\r"), "pwd\r\n/\r\n" + home(sim)),
        ("orvsl {", prompt("...")),
        ("}", home(sim)),
    ])
    # The block comes back as one input and runs at once, without a continuation prompt.
    child.send(UP + "\r")
    child.expect_exact(home(sim))
    assert b"..." not in child.before and b"unknown command" not in child.before
    child.sendline("exit")
    expect_goodbye(child)


def history_entries(path):
    """The inputs in the history file (timestamp lines left out)."""
    return [line for line in path.read_text().split("\n") if line and not re.fullmatch(r"#\d+", line)]


def test_history_is_kept_across_runs(sim, orvshell):
    history = orvshell.appdata / "orvshell" / "history"
    child = start(orvshell, sim)
    child.expect_exact(home(sim))
    drive(child, [
        ("pwd", "/\r\n" + home(sim)),
        # typed with a leading space: private, not recorded
        (" bogus", 'Error: unknown command "bogus"'),
    ])
    child.expect_exact(home(sim))
    # Each input is in the file as soon as it was entered, so a kill loses nothing.
    assert history_entries(history) == ["pwd"]
    assert stat.S_IMODE(os.stat(history).st_mode) == 0o600
    child.kill(signal.SIGKILL)
    child.expect(pexpect.EOF)

    again = start(orvshell, sim)
    again.expect_exact(home(sim))
    drive(again, [((TYPE, UP + "\r"), "pwd\r\n/\r\n" + home(sim))])
    again.sendcontrol("d")
    expect_goodbye(again)


def test_repeated_inputs_are_kept_once_and_messages_apart(sim, orvshell):
    folder = orvshell.appdata / "orvshell"
    sim.chat.on(None, chat.answer("an answer"))
    child = start(orvshell, sim)
    child.expect_exact(home(sim))
    drive(child, [
        ("pwd", "/\r\n" + home(sim)),
        ("pwd", "/\r\n" + home(sim)),
        ("pwd", "/\r\n" + home(sim)),
        ("ai", home(sim, " ai")),
        ("how are things", "an answer"),
    ])
    # At the assistant's prompt the arrow recalls messages, not the shell's commands: a second
    # Up finds nothing older (the bell).
    child.send(UP + UP + "\r")
    child.expect(rb"how are things\x07?\r\n\r\nan answer")
    drive(child, [
        ("/exit", home(sim)),
        ((TYPE, UP + "\r"), "ai\r\n" + hint() + home(sim, " ai")),
        ("/exit", home(sim)),
    ])
    child.sendcontrol("d")
    expect_goodbye(child)
    assert history_entries(folder / "history") == ["pwd", "ai"]
    assert history_entries(folder / "assistant_history") == ["how are things", "/exit"]
    assert stat.S_IMODE(os.stat(folder / "assistant_history").st_mode) == 0o600

    # orvai starts at the assistant's prompt, with the messages of earlier sessions.
    again = start(orvshell, sim, prog="orvai")
    again.expect_exact(home(sim, " ai"))
    again.send(UP + UP + "\r")
    again.expect(rb"how are things\r\n\r\nan answer")
    again.expect_exact(home(sim, " ai"))
    again.sendcontrol("d")
    expect_goodbye(again)
    assert history_entries(folder / "assistant_history") == ["how are things", "/exit", "how are things"]


@pytest.mark.parametrize("histfile, kept", [
    ("{tmp}/my history", ["{tmp}/my history", "{tmp}/my history.assistant"]),
    ("", []),  # no file; the arrow still recalls what was typed in this session
], ids=["moved", "off"])
def test_histfile_variable_moves_the_history_or_turns_it_off(sim, orvshell, tmp_path, histfile, kept):
    fill = lambda text: text.replace("{tmp}", str(tmp_path / "elsewhere"))  # noqa: E731
    (tmp_path / "elsewhere").mkdir()
    child = start(orvshell, sim, env={"ORVANE_HISTFILE": fill(histfile)})
    child.expect_exact(home(sim))
    drive(child, [("pwd", "/\r\n" + home(sim)), ((TYPE, UP + "\r"), "pwd\r\n/\r\n" + home(sim)),
                  ("ai", home(sim, " ai")), ("/exit", home(sim))])
    child.sendcontrol("d")
    expect_goodbye(child)
    assert sorted(str(p) for p in (tmp_path / "elsewhere").iterdir()) == [fill(path) for path in kept]
    assert not (orvshell.appdata / "orvshell" / "history").exists()
    assert not (orvshell.appdata / "orvshell" / "assistant_history").exists()
    if kept:
        assert history_entries(Path(fill(kept[0]))) == ["pwd", "ai"]
        assert history_entries(Path(fill(kept[1]))) == ["/exit"]


def test_history_is_kept_in_the_state_folder_and_an_old_file_is_moved_there(sim, orvshell):
    # Without APPDATA: the configuration folder keeps the sessions, the state folder the history.
    old = orvshell.home / ".config" / "orvshell" / "history"
    old.parent.mkdir(parents=True)
    old.write_text("#1700000000\nls\n")
    state = orvshell.home / ".local" / "state" / "orvshell"
    child = start(orvshell, sim, env={"APPDATA": None})
    child.expect_exact(home(sim))
    drive(child, [((TYPE, UP + "\r"), "ls\r\n"), ("pwd", "/\r\n" + home(sim))])
    child.sendcontrol("d")
    expect_goodbye(child)
    assert not old.exists()
    assert history_entries(state / "history") == ["ls", "pwd"]
    assert stat.S_IMODE(os.stat(state).st_mode) == 0o700

    # Once moved, an old file that turns up again is left alone.
    old.write_text("bogus\n")
    again = start(orvshell, sim, env={"APPDATA": None})
    again.expect_exact(home(sim))
    again.sendline("help")
    again.expect_exact(home(sim))
    again.sendcontrol("d")
    expect_goodbye(again)
    assert old.read_text() == "bogus\n"
    assert history_entries(state / "history") == ["ls", "pwd", "help"]


def test_history_file_readable_by_others_is_made_private(sim, orvshell):
    history = orvshell.appdata / "orvshell" / "history"
    history.parent.mkdir(parents=True)
    history.write_text("pwd\n")
    os.chmod(history, 0o644)
    child = start(orvshell, sim)
    child.expect_exact(home(sim))
    assert stat.S_IMODE(os.stat(history).st_mode) == 0o600
    child.sendline("exit")
    expect_goodbye(child)


@pytest.mark.parametrize("prog, startup, before_banner, mode", [
    # orvshell: "exit" ends the startup file only
    (None, "exit\nbogus\n", "", ""),
    # orvai: "exit" returns from the file's shell mode to the assistant's, so "/pwd" is a command
    ("orvai", "exit\n/pwd\n", "/\r\n", " ai"),
])
def test_exit_in_the_startup_file_does_not_end_the_session(sim, orvshell, prog, startup, before_banner, mode):
    write_startup_file(orvshell, startup)
    child = start(orvshell, sim, prog=prog)
    child.expect_exact(f"\x1b[90mConnecting to {sim.url}...\x1b[0m\r\n")
    child.expect_exact("\x1b[34;1m")
    assert child.before == (before_banner + "\r\n").encode()
    child.expect_exact(home(sim, mode))
    child.sendcontrol("d")
    child.expect_exact("Goodbye!")
    child.expect(pexpect.EOF)


def test_redirected_output_holds_only_results(sim, orvshell, tmp_path):
    # The terminal stays on standard input and standard error; prompts, echo and the line
    # ends of the editor go there, not into the file.
    out_file = tmp_path / "out.txt"
    command = f'exec "$0" "$@" > "{out_file}"'
    child = pexpect.spawn("/bin/sh", ["-c", command, str(orvshell.bin), "-s", sim.url, *SIGN_IN],
                          env=orvshell.env({"TERM": "xterm"}), timeout=10)
    try:
        plain_prompt = prompt(f"{sim.host}:{sim.port}:/", plain=True)
        child.expect_exact(plain_prompt)
        child.sendline("pwd")
        child.expect_exact(plain_prompt)
        child.sendcontrol("d")
        child.expect_exact("\r\nGoodbye!\r\n")
        child.expect(pexpect.EOF)
        child.wait()
        assert child.exitstatus == 0
    finally:
        child.close(force=True)
    assert out_file.read_text() == (f"\nOrvane Shell\nConnected to {sim.url}\n"
                                    + "".join(f"{hint}\n" for hint in SHELL_HINTS) + "\n/\n")
