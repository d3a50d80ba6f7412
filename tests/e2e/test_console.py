# SPDX-License-Identifier: Apache-2.0
# The server console: single requests when not interactive (pipes), a kept WebSocket session
# at a terminal, the "down" confirmation, and every way a session ends.
import io
import json
import re

import pexpect
import pytest

from routes_console import console
from simulator import DEFAULT_PASSWORD, DEFAULT_USER, reply, ws

# Through pipes: under Wine too (scripts/test-windows); the runs that need a terminal or signals
# are skipped there.
pytestmark = pytest.mark.wine

SIGN_IN = ("-u", DEFAULT_USER, "-p", DEFAULT_PASSWORD, "--no-save-session")


def run(orvshell, sim, *commands, **kwargs):
    args = [a for command in commands for a in ("-c", command)]
    return orvshell("-s", sim.url, *SIGN_IN, *args, **kwargs)


def connecting(sim):
    return f"Connecting to {sim.url}...\n"


def executed(sim):
    return [q.json for q in sim.requests("POST", "/v1/server-console/execute")]


# ---- single requests (not interactive) -----------------------------------------------------

def test_commands_through_pipes_are_single_requests(sim, orvshell):
    sim.console.on("show x", console.output("a\n"), console.output("b"))
    r = orvshell("-s", sim.url, *SIGN_IN, stdin="console\nshow x\n/con debug 3\ndown\n/exit\npwd\n")
    assert (r.returncode, r.out, r.err) == (0, "a\nbDebug level set to 3\nProceeding with server shutdown\n/\n",
                                           connecting(sim))
    assert executed(sim) == [{"command": "show x"}, {"command": "debug 3"}, {"command": "down"}]
    assert sim.requests("POST", "/v1/server-console/session") == []
    assert sim.console.shutdown_requested


@pytest.mark.parametrize("override, error", [
    (None, 'Unknown command "frobnicate"'),
    (reply.json(404, {"reason": "Requested resource not found"}),
     "server does not support debug console access via web API"),
    (reply.json(403, {"reason": "Access denied"}), "access denied (server console access right is required)"),
    (reply.json(500, {"reason": "broken\x1b[2J"}), "broken?[2J"),
    (reply.text(200, "not json"), "Empty or malformed response received from server"),
])
def test_refused_single_requests(sim, orvshell, override, error):
    if override is not None:
        sim.override("POST", "/v1/server-console/execute", override)
    r = run(orvshell, sim, "con frobnicate", "pwd")
    assert (r.returncode, r.out, r.err) == (1, "", connecting(sim) + f"Error: {error}\n")


def test_single_request_output_keeps_its_bytes_and_loses_escapes(sim, orvshell):
    sim.console.on("x", console.output("\x1b[1mbold\x1b[0m ü\r\nno end"))
    r = run(orvshell, sim, "console x")
    assert (r.returncode, r.out) == (0, "bold ü\r\nno end")


def test_single_request_output_missing_writes_nothing(sim, orvshell):
    sim.override("POST", "/v1/server-console/execute", reply.json(200, {"output": 5}))
    r = run(orvshell, sim, "console x")
    assert (r.returncode, r.out) == (0, "")


# ---- the kept session at a terminal --------------------------------------------------------

def start(orvshell, sim, *args):
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, "--plain", *args)
    child.logfile_read = io.BytesIO()
    child.expect_exact(home(sim))
    return child


def home(sim, mode=""):
    return f"{sim.host}:{sim.port}:/{mode}> "


def steps(child, pairs):
    for line, expected in pairs:
        child.sendline(line)
        child.expect_exact(expected)


def test_session_is_opened_once_and_kept_across_modes(sim, orvshell):
    sim.console.on("two", console.output("a\n"), console.output("b\n"))
    sim.console.on("bad", console.error("nope"), console.output("after\n"))
    sim.console.on("bare", console.error(None))
    sim.console.on("forge", console.error("a\nError: b"))
    child = start(orvshell, sim)
    steps(child, [
        ("console", home(sim, " console")),
        ("two", "a\r\nb\r\n" + home(sim, " console")),
        ("bad", "Error: nope\r\nafter\r\n" + home(sim, " console")),
        ("bare", "Error: command rejected by server\r\n" + home(sim, " console")),
        ("forge", "Error: a\\nError: b\r\n" + home(sim, " console")),
        ("/exit", home(sim)),
        ("status", "Console:  session open"),
        ("con show version", "Orvane Simulator version 7.0.5\r\n" + home(sim)),
        ("CONSOLE", home(sim, " console")),
        ("", home(sim, " console")),
    ])
    assert len(sim.console.session_paths) == 1
    assert sim.console.commands() == ["two", "bad", "bare", "forge", "show version"]
    assert executed(sim) == []


def test_output_may_hold_nul(sim, orvshell):
    sim.console.on("nul", console.output("a\x00b\n"))
    child = start(orvshell, sim)
    steps(child, [("con nul", "a\x00b\r\n" + home(sim)), ("con debug", "Debug level is 0\r\n" + home(sim))])
    assert len(sim.console.session_paths) == 1


def test_down_asks_first(sim, orvshell):
    child = start(orvshell, sim)
    steps(child, [
        ("console", home(sim, " console")),
        ("down", "Shut down the server? [yes/no]: "),
        ("n", home(sim, " console")),
        ("DOWN now", "Shut down the server? [yes/no]: "),
        ("", home(sim, " console")),
    ])
    child.sendline("Down")
    child.expect_exact("Shut down the server? [yes/no]: ")
    child.sendcontrol("d")  # end of input means no
    child.expect_exact("\r\n" + home(sim, " console"))
    steps(child, [
        ("down", "Shut down the server? [yes/no]: "),
        (" Y ", "Proceeding with server shutdown\r\nWarning: server shutdown initiated\r\n" + home(sim)),
        ("status", "Console:  no session"),
    ])
    assert sim.console.commands() == ["down"]
    assert sim.console.shutdown_requested


CONSOLE_LOST = "Error: connection to server console lost\r\n"
NOT_AN_OBJECT = CONSOLE_LOST + "the server sent a message that is not a JSON object\r\n"
ANY = "\0"  # between two pieces of what is printed: text that varies


@pytest.mark.parametrize("outcome, ready, printed", [
    ([console.closed("shutdown")], False, "Warning: server shutdown initiated\r\n"),
    ([console.output("x\n"), console.closed("maintenance", close_code=None)], False, "x\r\n"),
    ([console.output("half"), ws.text("not json")], True, "half" + NOT_AN_OBJECT),
    ([ws.text("[1]")], True, NOT_AN_OBJECT),
    # the reason follows on a line of its own; how a dropped connection reads varies
    ([console.output("x"), ws.drop()], False, "x" + CONSOLE_LOST + "connection lost: " + ANY + "\r\n"),
])
def test_session_ends_and_console_mode_is_left(sim, orvshell, outcome, ready, printed):
    sim.console.on("end", *outcome, ready=ready)
    child = start(orvshell, sim)
    steps(child, [("console", home(sim, " console"))])
    child.sendline("end")
    for piece in (printed + home(sim)).split(ANY):
        child.expect_exact(piece)
    steps(child, [
        ("status", "Console:  no session"),
        # the next console command opens a new session
        ("con debug", "Debug level is 0\r\n" + home(sim)),
    ])
    assert len(sim.console.session_paths) == 2


@pytest.mark.parametrize("server", ["sim", "tls_sim"])
def test_session_dropped_between_commands_is_replaced_transparently(request, orvshell, server):
    sim = request.getfixturevalue(server)
    child = start(orvshell, sim, "--no-verify-ssl")
    steps(child, [("console", home(sim, " console")), ("debug 4", "Debug level set to 4\r\n")])
    child.expect_exact(home(sim, " console"))
    for how in ("close", "drop"):
        sim.console.drop_sessions(how=how)
        steps(child, [("debug", "Debug level is 4\r\n" + home(sim, " console"))])
    assert len(sim.console.session_paths) == 3
    assert sim.console.commands() == ["debug 4", "debug", "debug"]


def test_ctrl_c_closes_the_session_and_keeps_the_mode(sim, orvshell):
    sim.console.on("slow", console.output("1\n"), ws.sleep_ms(60000))
    child = start(orvshell, sim)
    steps(child, [("console", home(sim, " console")), ("slow", "1\r\n")])
    child.sendintr()
    child.expect_exact("Command interrupted, console session closed\r\n" + home(sim, " console"))
    sim.wait_for(lambda e: e.kind == "close")
    steps(child, [("debug", "Debug level is 0\r\n" + home(sim, " console"))])
    assert len(sim.console.session_paths) == 2


def test_console_that_keeps_talking_cannot_hold_the_next_command(sim, orvshell):
    # After "ready" the console goes on sending large messages without a pause. What is left
    # over is read for a short while only; then the command goes out and Ctrl+C ends it.
    flood = json.dumps({"type": "output", "data": "x" * 65000}, separators=(",", ":"))
    sim.console.on("talk", console.ready(), ws.flood(flood, 1_000_000), ready=False)
    child = start(orvshell, sim)
    steps(child, [("console", home(sim, " console")), ("talk", home(sim, " console"))])
    child.sendline("debug")
    sim.wait_for(lambda e: e.kind == "text" and e.json == {"type": "command", "command": "debug"})
    child.sendintr()
    child.expect_exact("Command interrupted, console session closed\r\n" + home(sim, " console"))


@pytest.mark.parametrize("setup, error", [
    (lambda sim: sim.override("POST", "/v1/server-console/session", reply.json(403, {"reason": "Access denied"})),
     "access denied (server console access right is required)"),
    (lambda sim: sim.override("POST", "/v1/server-console/session", reply.json(404, {"reason": "x"})),
     "server does not support debug console access via web API"),
    (lambda sim: sim.override("POST", "/v1/server-console/session", reply.json(200, {"wsUrl": ""})),
     "cannot connect to server console"),
    (lambda sim: sim.override("POST", "/v1/server-console/session", reply.json(200, {"wsUrl": "/v1/none"})),
     "cannot connect to server console\r\nWebSocket upgrade refused by {host} with HTTP status 401"),
    (lambda sim: sim.override("POST", "/v1/server-console/session", reply.json(200, {"wsUrl": "/v1/x\nError: y"})),
     'cannot connect to server console\r\ninvalid WebSocket URL "http://{host}/v1/x\\nError: y"'),
    (lambda sim: setattr(sim.console, "greeting", [console.output("hi")]), "server did not accept console session"),
])
def test_opening_fails(sim, orvshell, setup, error):
    setup(sim)
    error = error.format(host=f"{sim.host}:{sim.port}")
    child = start(orvshell, sim)
    # neither the mode switch nor a command from the home mode changes the mode
    steps(child, [
        ("console", f"Error: {error}\r\n" + home(sim)),
        ("status", "Console:  no session"),
        ("con debug", f"Error: {error}\r\n" + home(sim)),
    ])
    assert sim.console.commands() == []


def test_console_mode_without_a_session_is_left_when_opening_fails(sim, orvshell):
    child = start(orvshell, sim)
    steps(child, [("console", home(sim, " console"))])
    sim.console.drop_sessions()
    sim.override("POST", "/v1/server-console/session", reply.json(403, {"reason": "Access denied"}))
    steps(child, [("debug", "Error: access denied (server console access right is required)\r\n" + home(sim))])


def test_session_is_closed_when_the_shell_ends(sim, orvshell):
    child = start(orvshell, sim)
    steps(child, [("console", home(sim, " console")), ("/exit", home(sim))])
    child.sendline("exit")
    child.expect_exact("Goodbye!")
    child.expect(pexpect.EOF)
    close = sim.wait_for(lambda e: e.kind == "close")
    assert close.close_code == 1000
    assert re.match(r"/v1/server-console/ws-\d+$", close.path)
