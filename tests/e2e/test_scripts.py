# SPDX-License-Identifier: Apache-2.0
# Scripts and expressions run on the server: request bodies, immediate and streamed results,
# broken streams, refused requests, and Ctrl+C during a stream (at a pseudo-terminal).
import io
import json
import subprocess

import pexpect
import re

import pytest

import harness
from routes_console import console
from routes_scripts import script
from simulator import DEFAULT_PASSWORD, DEFAULT_USER, reply, ws

# Through pipes: under Wine too (scripts/test-windows); the runs that need a terminal or signals
# are skipped there.
pytestmark = pytest.mark.wine

SIGN_IN = ("-u", DEFAULT_USER, "-p", DEFAULT_PASSWORD, "--no-save-session")
LOST = "Error: connection to script output stream lost\n"
NOT_AN_OBJECT = LOST + "the server sent a message that is not a JSON object\n"


def run(orvshell, sim, *commands, **kwargs):
    args = [a for command in commands for a in ("-c", command)]
    return orvshell("-s", sim.url, *SIGN_IN, *args, **kwargs)


def connecting(sim):
    return f"Connecting to {sim.url}...\n"


def test_expressions_and_code_are_posted_at_the_root(sim, orvshell):
    r = run(orvshell, sim, "= 1 + 2;;", "orvsl println(\"a\"); return 7;", "=")
    assert (r.returncode, r.out) == (1, "3\na\n7\n")
    assert r.err == connecting(sim) + "Error: Script compilation failed (line 1): syntax error, unexpected ')'\n"
    bodies = [(q.path, q.json) for q in sim.scripts.requests()]
    assert bodies == [
        ("/v1/execute-script", {"script": "return (1 + 2);", "stream": True, "parameters": []}),
        ("/v1/execute-script", {"script": "println(\"a\"); return 7;", "stream": True, "parameters": []}),
        ("/v1/execute-script", {"script": "return ();", "stream": True, "parameters": []}),
    ]


@pytest.mark.parametrize("outcome, out", [
    (script.result(42), "42\n"),
    (script.result("text\twith tab"), "text\twith tab\n"),
    (script.result(None), ""),
    (script.result(), ""),
    (script.result({"a": [1, "ü"]}), '{\n  "a": [\n    1,\n    "ü"\n  ]\n}\n'),
    (script.result(1.5), "1.5\n"),
    (script.result(False), "false\n"),
    # a reply that is JSON but no object has neither a stream nor a result
    (reply.json(200, [1, 2]), ""),
])
def test_immediate_results(sim, orvshell, outcome, out):
    sim.scripts.on(None, outcome)
    r = run(orvshell, sim, "= x")
    assert (r.returncode, r.out, r.err) == (0, out, connecting(sim))


STREAMS = [
    # steps, exit code, stdout, stderr
    ([script.output("line 1\n"), ws.sleep_ms(100), script.output("no newline"), script.value(7),
      script.value({"a": 1}), script.completed()],
     0, 'line 1\nno newline\n{\n  "a": 1\n}\n', ""),
    ([script.output(""), script.output("x\n"), script.completed()], 0, "x\n", ""),
    ([script.value("only"), script.value(None), script.completed()], 0, "", ""),
    # escape sequences are removed from plain output, also when a sequence is split
    ([script.output("\x1b[31mred\x1b[0m \x1b]0;title\x07"), script.output("\x1b["), script.output("1mbold\n"),
      script.completed()],
     0, "red 0;title\x07bold\n", ""),
    # a sequence left open at the end takes nothing of what follows the stream
    ([script.output("x\x1b[1;2"), script.value(5), script.completed()], 0, "x\n5\n", ""),
    ([script.output("tail\x1b"), script.stopped()], 1, "tail\n", "Script stopped\n"),
    ([script.output("a\x1b["), script.error("bad")], 1, "a\n", "Error: bad\n"),
    # C1 controls become "?", as in results
    ([script.output("C\u009b31mD\u0085\n"), script.completed()], 0, "C?31mD?\n", ""),
    ([script.output("1\n"), script.stopped()], 1, "1\n", "Script stopped\n"),
    ([script.output("par"), script.error("Script execution failed", "Division by zero", line=3)],
     1, "par\n", "Error: Script execution failed (line 3): Division by zero\n"),
    # a type this client does not know is skipped (a newer server may send more types)
    ([script.error("bad", type="weird"), script.output("x\n"), script.completed()], 0, "x\n", ""),
    ([ws.json({"type": 5, "message": "odd type"})], 1, "", "Error: odd type\n"),
    ([script.error("bad", diagnostic={"message": "", "lineNumber": 2})], 1, "", "Error: bad\n"),
    ([script.error("bad\x1b[2J", diagnostic={"error": {"message": "m\x07", "lineNumber": "0x10"}})],
     1, "", "Error: bad?[2J (line 16): m?\n"),
    # broken streams
    # (the reason follows on a line of its own; how a dropped connection reads varies)
    ([script.output("par"), ws.close()], 1, "par", LOST + "connection closed by the server\n"),
    ([script.output("par"), ws.drop()], 1, "par", re.compile(re.escape(LOST) + "connection lost: .+\n")),
    ([ws.text("not json")], 1, "", NOT_AN_OBJECT),
    ([ws.text("[1]")], 1, "", NOT_AN_OBJECT),
    ([ws.text("")], 1, "", NOT_AN_OBJECT),
    ([ws.binary(b'{"type":"output","data":"\xff\xfe"}')], 1, "", NOT_AN_OBJECT),
    # NUL is a byte like any other in output and results
    ([ws.text('{"type":"output","data":"nul\\u0000 \\u001b[1\\u0000m\\n"}'), ws.text('{"type":"output","data":"\\u0000"}'),
      script.value("a\x00b"), script.completed()], 0, "nul\x00 \n\x00\na\x00b\n", ""),
]


@pytest.mark.parametrize("steps, code, out, err", STREAMS)
def test_streamed_output(sim, orvshell, steps, code, out, err):
    sim.scripts.on(None, script.stream(steps))
    r = run(orvshell, sim, "orvsl loop()")
    if isinstance(err, re.Pattern):
        assert (r.returncode, r.out) == (code, out)
        assert err.fullmatch(r.err.removeprefix(connecting(sim))), r.err
    else:
        assert (r.returncode, r.out, r.err) == (code, out, connecting(sim) + err)


def test_closed_pipe_after_streamed_output_ends_quietly(sim, orvshell):
    # As "orvshell -c 'orvsl ...' | head -c 100": the reader goes while more, small pieces come.
    sim.scripts.on(None, script.stream([script.output("x" * 50 + "\n")] * 5000 + [script.completed()]))
    wine = [harness.WINE_RUN] if harness.WINE_RUN else []
    proc = subprocess.Popen([*wine, str(orvshell.bin), "-s", sim.url, *SIGN_IN, "-c", "orvsl x"], env=orvshell.env(),
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        assert proc.stdout.read(100) == b"x" * 50 + b"\n" + b"x" * 49
        proc.stdout.close()
        err = proc.stderr.read()
        assert (proc.wait(timeout=30), err.decode()) == (1, connecting(sim))
    finally:
        proc.kill()
        proc.wait()


@pytest.mark.parametrize("ws_url, detail", [
    ("/v1/no-such-stream", "WebSocket upgrade refused by {host} with HTTP status 401\n"),
    # Not a path on the server: never connected, so there is nothing more to say.
    ("nowhere", ""),
    ("@127.0.0.1:1/x", ""),
])
def test_stream_that_cannot_be_connected(sim, orvshell, ws_url, detail):
    sim.override("POST", "/v1/execute-script", reply.json(200, {"wsUrl": ws_url}))
    r = run(orvshell, sim, "= 1", "pwd")
    expected = "Error: cannot connect to script output stream\n" + detail.format(host=f"{sim.host}:{sim.port}")
    assert (r.returncode, r.out, r.err) == (2, "", connecting(sim) + expected)


REFUSALS = [
    # reply, stderr line
    (script.refuse(404, "Invalid object identifier"),
     "server does not support script execution without current object"),
    (script.refuse(403, "Access denied"),
     'access denied (script execution without current object requires access right to manage scripts; '
     'use "cd" to select an object)'),
    (script.refuse(500, "Internal \x1b[1merror"), "Internal ?[1merror"),
    (reply.text(502, "gateway down"), "gateway down"),
    (script.refuse(400, "Script compilation failed", "syntax error", line=3),
     "Script compilation failed (line 3): syntax error"),
    (script.refuse(400, "Script compilation failed", "syntax error", line=0),
     "Script compilation failed: syntax error"),
    (script.refuse(400, "Script compilation failed", "syntax error"), "Script compilation failed: syntax error"),
    (script.refuse(400, "Script compilation failed", diagnostic={"message": ""}), "Script compilation failed"),
    # a diagnostic overrides the status rules, also for 404
    (script.refuse(404, diagnostic={"error": {"message": "m", "lineNumber": "3"}}), "HTTP error 404 (POST /v1/execute-script) (line 3): m"),
    (script.refuse(403, "Access denied", diagnostic="not an object"),
     'access denied (script execution without current object requires access right to manage scripts; '
     'use "cd" to select an object)'),
]


@pytest.mark.parametrize("outcome, line", REFUSALS)
def test_refused_requests(sim, orvshell, outcome, line):
    sim.scripts.on(None, outcome)
    r = run(orvshell, sim, "= 1", "pwd")
    assert (r.returncode, r.out, r.err) == (1, "", connecting(sim) + f"Error: {line}\n")


def test_renews_the_session_once_and_repeats_the_request(sim, orvshell):
    sim.scripts.on(None, reply.json(401, {"reason": "Invalid or expired access token"}), script.result(5))
    r = run(orvshell, sim, "= 5")
    assert (r.returncode, r.out) == (0, "5\n")
    assert len(sim.scripts.requests()) == 2


def test_large_stream_arrives_whole(sim, orvshell):
    chunk = "".join(f"{i:07d} abcdefghijklmnopqrstuvwxyz\n" for i in range(2000))
    sim.scripts.on(None, script.stream([script.output(chunk)] * 50 + [script.completed()]))
    r = run(orvshell, sim, "orvsl big()")
    assert (r.returncode, r.out) == (0, chunk * 50)


def test_large_piped_script_is_sent_whole_without_waiting_for_continue(sim, orvshell):
    # Over 1 MB: libcurl would ask the server for "100 Continue" first and wait for it.
    lines = "".join(f'    println("line {i:06d}\t\\"quoted\\" \\\\ caf\u00e9 / \u20ac");\n' for i in range(30000))
    code = "{\n" + lines + "}"
    sim.scripts.on(None, script.result(1))
    r = orvshell("-s", sim.url, *SIGN_IN, stdin=("orvsl\n" + code + "\n").encode())
    assert (r.returncode, r.out) == (0, "1\n")
    [sent] = sim.scripts.requests()
    assert "Expect" not in sent.headers
    # The layout and escapes of the body as it has always been sent.
    expected = {"script": code, "stream": True, "parameters": []}
    assert sent.body == json.dumps(expected, ensure_ascii=False).encode()


# ---- Ctrl+C at a terminal ------------------------------------------------------------------

def start(orvshell, sim):
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, "--plain")
    child.logfile_read = io.BytesIO()
    child.expect_exact(f"{sim.host}:{sim.port}:/> ")
    return child


def stops(sim):
    return [e.data for e in sim.scripts.received()]


def test_ctrl_c_sends_stop_once_and_the_script_stops(sim, orvshell):
    sim.scripts.on(None, script.stream([script.output("x\n"), ws.sleep_ms(60000)],
                                       on_stop=[ws.receive(timeout_ms=700), script.output("bye"), script.stopped()]))
    child = start(orvshell, sim)
    child.sendline("orvsl loop()")
    child.expect_exact("x\r\n")
    child.sendintr()
    # Said at once, while the server takes its time to answer the stop.
    child.expect_exact("Stopping script (press Ctrl+C again to close the connection)\r\n", timeout=0.6)
    child.expect_exact("bye\r\nScript stopped\r\n")
    child.expect_exact(f"{sim.host}:{sim.port}:/> ")
    assert stops(sim) == ['{"type":"stop"}']
    # the next command runs normally
    child.sendline("= 2")
    child.expect_exact("2\r\n")


def test_script_that_ignores_the_stop_is_cut_off_after_five_seconds(sim, orvshell):
    sim.scripts.on(None, script.stream([script.output("x"), ws.sleep_ms(60000)], ignore_stop=True))
    child = start(orvshell, sim)
    child.sendline("orvsl stubborn()")
    child.expect_exact("x")
    child.sendintr()
    event = sim.wait_for(lambda e: e.kind == "text" and e.json == {"type": "stop"})
    child.expect_exact("Error: script did not stop on request, connection closed\r\n", timeout=15)
    assert stops(sim) == ['{"type":"stop"}']
    child.expect_exact(f"{sim.host}:{sim.port}:/> ")
    assert event is not None


def test_coloured_terminal_keeps_the_script_escape_sequences(sim, orvshell):
    sim.scripts.on(None, script.stream([script.output("\x1b[31mred\x1b[0m\n"), script.completed()]))
    child = orvshell.spawn("-s", sim.url, *SIGN_IN)
    child.sendline("orvsl red()")
    child.expect_exact("\x1b[31mred\x1b[0m\r\n")
    child.sendline("exit")
    child.expect(pexpect.EOF)


def test_coloured_terminal_gets_only_the_colours_of_script_and_console_output(sim, orvshell):
    # a clipboard write, a title, a screen clear and a C1 control sequence around colours
    hostile = "a\x1b]52;c;aGk=\x07b\x1b]0;title\x1b\\c\x1b[2Jd\u009b31me\x1b[1mf\x1b[0m\n"
    sim.scripts.on(None, script.stream([script.output(hostile), script.completed()]))
    sim.console.on("x", console.output(hostile))
    child = orvshell.spawn("-s", sim.url, *SIGN_IN)
    child.logfile_read = io.BytesIO()
    for command in ("orvsl hostile()", "con x"):
        child.sendline(command)
        child.expect_exact("abcd?31me\x1b[1mf\x1b[0m\r\n")
    child.sendline("exit")
    child.expect(pexpect.EOF)
    shown = child.logfile_read.getvalue()
    assert b"\x1b]" not in shown and b"\x1b[2J" not in shown and b"\xc2\x9b" not in shown


def test_ctrl_c_during_the_request_cancels_it(sim, orvshell):
    # The request is broken off at once instead of being waited out; no stream is opened.
    path = sim.ws_script(None, [script.output("x\n"), ws.sleep_ms(60000)])
    sim.override("POST", "/v1/execute-script", reply.json(200, {"wsUrl": path}, delay_ms=5000))
    child = start(orvshell, sim)
    child.sendline("orvsl slow()")
    sim.wait_for_request("POST", "/v1/execute-script")
    child.sendintr()
    child.expect_exact(f"Error: Request cancelled\r\n{sim.host}:{sim.port}:/> ", timeout=2)
    assert sim.ws_events(path, kinds=None) == []


# ---- at an object --------------------------------------------------------------------------

def at_object(orvshell, sim, object_id, *commands):
    return run(orvshell, sim, f"cd #{object_id}", *commands)


@pytest.mark.parametrize("outcome, code, line", [
    (script.result(1), 0, None),
    (script.refuse(404, "Invalid object identifier"), 1, "Error: object {name} [{id}] does not exist"),
    (script.refuse(403, "Access denied"), 1, "Error: access denied (no access right to execute scripts on {name})"),
    (script.refuse(500, "Internal error"), 1, "Error: Internal error"),
])
def test_scripts_run_on_the_current_object(sim, orvshell, outcome, code, line):
    node = sim.objects.add("odd\x1b[2Jname", "Node")
    sim.scripts.on(None, outcome)
    r = at_object(orvshell, sim, node["id"], "= 1")
    assert r.returncode == code
    assert [q.path for q in sim.scripts.requests()] == [f"/v1/objects/{node['id']}/execute-script"]
    if line is not None:
        assert line.format(name="odd?[2Jname", id=node["id"]) + "\n" in r.err
