# SPDX-License-Identifier: Apache-2.0
# Long output at the interactive prompt through a pager (ORVANE_PAGER, PAGER, less -FRX):
# which pager runs when, what it reads, and leaving it early (at a pseudo-terminal).
import io
import os
import stat
import time

import pexpect
import pytest

from routes_scripts import script
from simulator import DEFAULT_PASSWORD, DEFAULT_USER

SIGN_IN = ("-u", DEFAULT_USER, "-p", DEFAULT_PASSWORD, "--no-save-session")
LAB = "/Infrastructure Services/Lab"
# Records its arguments and what it reads, next to itself.
FAKE_PAGER = """#!/bin/sh
printf '%s\\n' "$@" > "$(dirname "$0")/args"
cat > "$(dirname "$0")/read"
"""


@pytest.fixture
def fake_pager(tmp_path):
    folder = tmp_path / "pager folder"  # a blank in the path: the value is split into words
    folder.mkdir()
    program = folder / "pager"
    program.write_text(FAKE_PAGER)
    program.chmod(program.stat().st_mode | stat.S_IXUSR)
    return folder


def home(sim):
    return f"\x1b[36;1m{sim.host}:{sim.port}:/>\x1b[0m "


def start(orvshell, sim, *args, env=None):
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, *args, env=env)
    child.logfile_read = io.BytesIO()
    child.expect_exact(home(sim))
    return child


def run_at_prompt(orvshell, sim, command, *args, env=None):
    """Runs one command at the prompt; returns what the terminal showed of it."""
    child = start(orvshell, sim, *args, env=env)
    shown_before = len(child.logfile_read.getvalue())
    child.sendline(command)
    child.expect_exact(home(sim))
    shown = child.logfile_read.getvalue()[shown_before:]
    child.sendline("exit")
    child.expect(pexpect.EOF)
    return shown


def pager_value(folder):
    return f"'{folder}/pager' -x \"a b\""


# (case, command, environment (the pager folder as {pager}), options, paged)
CHOICES = [
    ("ORVANE_PAGER", f"ls {LAB}", {"ORVANE_PAGER": "{pager}", "PAGER": "false"}, (), True),
    ("PAGER when ORVANE_PAGER is unset", f"ls {LAB}", {"ORVANE_PAGER": None, "PAGER": "{pager}"}, (), True),
    ("help", "help", {"ORVANE_PAGER": "{pager}"}, (), True),
    ("empty ORVANE_PAGER turns it off", f"ls {LAB}", {"ORVANE_PAGER": "", "PAGER": "{pager}"}, (), False),
    ("--no-pager", f"ls {LAB}", {"ORVANE_PAGER": "{pager}"}, ("--no-pager",), False),
    ("fits the screen", "ls /Infrastructure Services", {"ORVANE_PAGER": "{pager}"}, (), False),
]


@pytest.mark.parametrize("command,env,options,paged", [c[1:] for c in CHOICES], ids=[c[0] for c in CHOICES])
def test_long_output_goes_through_the_chosen_pager(sim, orvshell, fake_pager, command, env, options, paged):
    lab = sim.objects.walk("Infrastructure Services", "Lab")
    sim.objects.bulk(lab["id"], 100)
    env = {k: v if v is None else v.format(pager=pager_value(fake_pager)) for k, v in env.items()}
    shown = run_at_prompt(orvshell, sim, command, *options, env=env)
    last_line = b"host-000100" if command.startswith("ls /Infrastructure Services/Lab") else b"exit"
    if not paged:
        assert not (fake_pager / "read").exists()
        assert last_line in shown or command == "ls /Infrastructure Services"
        return
    # The whole report went to the pager, which got its words; none of it to the screen.
    assert (fake_pager / "args").read_text() == "-x\na b\n"
    read = (fake_pager / "read").read_bytes()
    assert last_line in read
    assert last_line not in shown


def test_a_pager_that_cannot_start_leaves_the_output_on_the_screen(sim, orvshell, tmp_path):
    lab = sim.objects.walk("Infrastructure Services", "Lab")
    sim.objects.bulk(lab["id"], 100)
    shown = run_at_prompt(orvshell, sim, f"ls {LAB}", env={"ORVANE_PAGER": str(tmp_path / "missing")})
    assert b"host-000001" in shown and b"host-000100" in shown
    assert b"missing" not in shown and b"rror" not in shown


def test_results_reach_the_pager_filtered_for_the_terminal(sim, orvshell, fake_pager):
    lines = "".join(f"line {i} \x1b[31mred\x1b[0m\x1b]0;title\x07\x1b[2J\n" for i in range(40))
    sim.scripts.on(None, script.result(lines))
    run_at_prompt(orvshell, sim, "= x", env={"ORVANE_PAGER": pager_value(fake_pager)})
    read = (fake_pager / "read").read_bytes()
    assert b"line 39 \x1b[31mred\x1b[0m" in read
    assert b"\x1b]" not in read and b"\x1b[2J" not in read


def test_output_that_is_no_terminal_is_never_paged(sim, orvshell, fake_pager):
    lab = sim.objects.walk("Infrastructure Services", "Lab")
    sim.objects.bulk(lab["id"], 100)
    env = {"ORVANE_PAGER": pager_value(fake_pager)}
    piped = orvshell("-s", sim.url, *SIGN_IN, "-c", f"ls {LAB}", env=env)
    assert piped.returncode == 0 and b"host-000100\n" in piped.stdout
    # A -c run at a terminal is no prompt either.
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, "-c", f"ls {LAB}", env=env)
    child.expect_exact("host-000100")
    child.expect(pexpect.EOF)
    assert not (fake_pager / "read").exists()


@pytest.mark.parametrize("keys", [["q"], [pexpect.EOF, "q"]], ids=["q", "Ctrl+C then q"])
def test_leaving_less_early_returns_to_the_prompt(sim, orvshell, keys):
    lab = sim.objects.walk("Infrastructure Services", "Lab")
    sim.objects.bulk(lab["id"], 20_000)  # far more than a pipe holds
    child = start(orvshell, sim, env={"ORVANE_PAGER": None, "PAGER": None})
    child.sendline(f"ls {LAB}")
    child.expect_exact("host-000020")
    for key in keys:
        if key is pexpect.EOF:
            child.sendintr()
            time.sleep(0.3)
        else:
            child.send(key)
    child.expect_exact(home(sim))
    assert b"host-020000" not in child.logfile_read.getvalue()
    child.sendline("pwd")
    child.expect_exact("/\r\n")
    child.sendline("exit")
    child.expect(pexpect.EOF)
    child.wait()
    assert (child.exitstatus, child.signalstatus) == (0, None)


def test_ctrl_c_ending_the_pager_returns_to_the_prompt(sim, orvshell):
    lab = sim.objects.walk("Infrastructure Services", "Lab")
    sim.objects.bulk(lab["id"], 20_000)
    # A pager that reads nothing and ends by Ctrl+C: the shell is left blocked writing to it.
    child = start(orvshell, sim, env={"ORVANE_PAGER": "sleep 30"})
    child.sendline(f"ls {LAB}")
    time.sleep(0.5)
    child.sendintr()
    child.expect_exact(home(sim), timeout=5)
    assert b"host-020000" not in child.logfile_read.getvalue()
    child.sendline("pwd")
    child.expect_exact("/\r\n")
    child.sendline("exit")
    child.expect(pexpect.EOF)
