# SPDX-License-Identifier: Apache-2.0
# Ctrl+C (SIGINT) and SIGTERM outside the prompt: a streamed script is asked to stop, a
# request is cancelled, the spinner is cleared, and after the clean-up the run ends by the
# signal (a shell sees 130 or 143); a second Ctrl+C gives up on a script that ignores the stop.
import io
import os
import re
import select
import signal
import subprocess
import time

import pexpect
import pytest

from routes_chat import chat
from routes_scripts import script
from simulator import DEFAULT_PASSWORD, DEFAULT_USER, reply, ws

SIGN_IN = ("-u", DEFAULT_USER, "-p", DEFAULT_PASSWORD, "--no-save-session")
STOP = '{"type":"stop"}'
STOPPING = "Stopping script (press Ctrl+C again to close the connection)\n"
GAVE_UP = "Error: script did not stop on request, connection closed\n"
CLEAR_LINE = b"\r\x1b[2K"


def read_until(stream, text: bytes, timeout: float = 10.0) -> bytes:
    """What the pipe delivers up to and including text."""
    seen = b""
    deadline = time.monotonic() + timeout
    while text not in seen:
        ready, _, _ = select.select([stream], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(stream.fileno(), 4096) if ready else b""
        if not chunk:
            raise AssertionError(f"{text!r} did not come; got {seen!r}")
        seen += chunk
    return seen


def finish(proc, timeout: float = 15.0):
    out, err = proc.communicate(timeout=timeout)
    return proc.returncode, out.decode(), err.decode()


def stops(sim):
    return [e.data for e in sim.scripts.received()]


def long_script(sim, ignore_stop=False):
    """A script that prints "x" and then runs for a minute; the stop gets "bye" and "stopped"."""
    sim.scripts.on(re.compile(r"loop\(\)"), script.stream([script.output("x\n"), ws.sleep_ms(60000)],
                                           on_stop=[script.output("bye\n"), script.stopped()],
                                           ignore_stop=ignore_stop))


def start_source(orvshell, sim, source, tmp_path):
    """The run of "= loop()" and then "= 2" from the given source."""
    if source == "-c":
        return orvshell.start("-s", sim.url, *SIGN_IN, "-c", "= loop()", "-c", "= 2")
    if source == "file":
        commands = tmp_path / "commands"
        commands.write_text("= loop()\n= 2\n")
        return orvshell.start("-s", sim.url, *SIGN_IN, commands)
    proc = orvshell.start("-s", sim.url, *SIGN_IN, stdin=subprocess.PIPE)
    # Standard input stays open: the run must not wait for its end.
    proc.stdin.write(b"= loop()\n= 2\n")
    proc.stdin.flush()
    return proc


@pytest.mark.parametrize("source", ["-c", "file", "stdin"])
@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_signal_stops_the_script_and_ends_the_run(sim, orvshell, tmp_path, source, signum):
    long_script(sim)
    proc = start_source(orvshell, sim, source, tmp_path)
    shown = read_until(proc.stdout, b"x\n")
    proc.send_signal(signum)
    returncode, out, err = finish(proc)
    out = shown.decode() + out
    assert returncode == 128 + signum, err
    assert stops(sim) == [STOP]
    assert out == "x\nbye\n"
    # The notice comes right after the stop request; nothing else follows the script's end.
    assert err.endswith(STOPPING + "Script stopped\n"), err
    # The rest of the commands is not run.
    assert len(sim.scripts.requests()) == 1


def test_second_ctrl_c_closes_the_stream_of_a_script_that_ignores_the_stop(sim, orvshell):
    long_script(sim, ignore_stop=True)
    proc = orvshell.start("-s", sim.url, *SIGN_IN, "-c", "= loop()")
    read_until(proc.stdout, b"x\n")
    proc.send_signal(signal.SIGINT)
    sim.wait_for(lambda e: e.kind == "text" and e.data == STOP)
    # The notice is there at once, while the script goes on.
    read_until(proc.stderr, STOPPING.encode(), timeout=2)
    pressed = time.monotonic()
    proc.send_signal(signal.SIGINT)
    returncode, out, err = finish(proc)
    # Without the second press the client waits 5 s for the script and more for the close.
    assert time.monotonic() - pressed < 3
    assert (returncode, out, err) == (130, "", GAVE_UP)
    assert stops(sim) == [STOP]


def test_ctrl_c_cancels_a_request_in_a_batch_run(sim, orvshell):
    path = sim.ws_script(None, [script.output("x\n"), ws.sleep_ms(60000)])
    sim.override("POST", "/v1/execute-script", reply.json(200, {"wsUrl": path}, delay_ms=5000))
    proc = orvshell.start("-s", sim.url, *SIGN_IN, "-c", "= slow()")
    sim.wait_for_request("POST", "/v1/execute-script")
    proc.send_signal(signal.SIGINT)
    returncode, out, err = finish(proc, timeout=3)
    assert (returncode, out) == (130, "")
    assert err.endswith("Error: Request cancelled\n"), err
    assert sim.ws_events(path, kinds=None) == []


def test_ctrl_c_cancels_a_one_shot_question(sim, orvshell):
    sim.chat.on(None, chat.working(chat.processing()))
    proc = orvshell.start("-s", sim.url, *SIGN_IN, "question", prog="orvai")
    sim.wait_for_request("GET", "/v1/ai/chat/1/status")
    proc.send_signal(signal.SIGINT)
    returncode, out, err = finish(proc)
    assert (returncode, out) == (130, "")
    assert err.endswith("Error: Request cancelled\n"), err
    # The clean-up still runs: the chat is deleted on the server.
    assert sim.chat.chats[1].deleted


def test_ctrl_c_at_a_terminal_clears_the_spinner_of_a_one_shot_question(sim, orvshell):
    sim.chat.on(None, chat.working(chat.processing()))
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, "question", prog="orvai")
    child.logfile_read = io.BytesIO()
    child.expect_exact("Thinking...")
    child.sendintr()
    child.expect(pexpect.EOF)
    child.wait()
    assert (child.exitstatus, child.signalstatus) == (130, None)
    shown = child.logfile_read.getvalue()
    # The last frame is wiped before the error is written. The terminal's echo of the Ctrl+C
    # comes after it when the wait ends before the next frame.
    last_frame = shown.rindex(b"Thinking...")
    assert re.match(rb"Thinking\.\.\.(\^C)?" + re.escape(CLEAR_LINE + b"\x1b[31;1mError: Request cancelled"),
                    shown[last_frame:]), shown
    assert sim.chat.chats[1].deleted


def test_sigterm_at_the_prompt_stops_the_script_and_ends_the_session(sim, orvshell):
    long_script(sim)
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, "--plain")
    child.expect_exact(f"{sim.host}:{sim.port}:/> ")
    child.sendline("= loop()")
    child.expect_exact("x\r\n")
    child.kill(signal.SIGTERM)
    child.expect_exact("Stopping script (press Ctrl+C again to close the connection)\r\nbye\r\nScript stopped\r\n")
    child.expect_exact("Goodbye!")
    child.expect(pexpect.EOF)
    child.wait()
    assert (child.exitstatus, child.signalstatus) == (143, None)
    assert stops(sim) == [STOP]
