# SPDX-License-Identifier: Apache-2.0
# Runs for scripts and pipelines: -q leaves out informational lines, -v traces the wire without
# secrets, an error that is only a status names its request, and the time limits of
# --timeout, ORVANE_TIMEOUT and --ai-timeout with their messages and their checks.
import io
import json
import re

import pexpect
import pytest

from routes_chat import chat
from routes_scripts import script
from simulator import DEFAULT_PASSWORD, DEFAULT_USER, reply, ws

# Through pipes: under Wine too (scripts/test-windows); the runs that need a terminal or signals
# are skipped there.
pytestmark = pytest.mark.wine

SIGN_IN = ("-u", DEFAULT_USER, "-p", DEFAULT_PASSWORD)
RAISE = "; raise the limit with --timeout or ORVANE_TIMEOUT"


def commands(*lines):
    return [arg for line in lines for arg in ("-c", line)]


def connecting(sim):
    return f"Connecting to {sim.url}...\n"


# ---- -q ---------------------------------------------------------------------------------------

def test_quiet_leaves_out_the_information_lines(sim, orvshell):
    # A fresh sign-in ("Connecting to ..."), then the saved session ("Using saved session ...").
    for _ in range(2):
        r = orvshell("-s", sim.url, *SIGN_IN, "-q", "-c", "pwd")
        assert (r.returncode, r.out, r.err) == (0, "/\n", "")
    r = orvshell("-s", sim.url, "-c", "pwd")
    assert (r.returncode, r.out, r.err) == (0, "/\n", f"Using saved session for {sim.url}\n")
    r = orvshell("-s", sim.url, "--quiet", "--clear-session")
    assert (r.returncode, r.out, r.err) == (0, "", "")
    assert not orvshell.sessions_file.exists() or sim.url not in orvshell.sessions_file.read_text()


def test_quiet_keeps_warnings_and_errors(sim, orvshell):
    r = orvshell("-s", sim.url, *SIGN_IN, "-q", stdin=b"pwd\ncd nowhere\n")
    assert (r.returncode, r.out) == (1, "/\n")
    assert r.err == ('Error: object "nowhere" not found\n'
                     "Warning: command at line 2 of standard input failed\n")
    # A failed sign-in is still reported.
    r = orvshell("-s", sim.url, "-u", DEFAULT_USER, "-p", "wrong", "-q", "--no-save-session", "-c", "pwd")
    assert (r.returncode, r.err) == (2, "Error: Invalid user name or password\n")


def test_quiet_interactive_session_has_no_banner_hint_or_farewell(sim, orvshell):
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, "-q", "--no-save-session")
    child.logfile_read = io.BytesIO()
    child.expect_exact("/>")
    child.sendline("orvsl")
    child.expect_exact("/ orvsl>")
    child.sendline("/exit")
    child.expect_exact("/>")
    child.sendline("exit")
    child.expect(pexpect.EOF)
    seen = child.logfile_read.getvalue().decode(errors="replace")
    for line in ("Connecting to", "Orvane Shell", "Connected to", "returns to shell mode", "Goodbye!"):
        assert line not in seen, seen


# ---- -v ---------------------------------------------------------------------------------------

TRACE_LINE = re.compile(r"\* (?:(?:GET|POST|DELETE) \S+: (?:\d{3}|failed \(.+\)|cancelled), \d+ bytes, \d+ ms, .+"
                        r"|WebSocket \S+: .+|redirect to \S+ (?:followed|refused: .+))")


def trace_of(err):
    return [line for line in err.splitlines() if line.startswith("* ")]


def test_verbose_traces_requests_and_streams_without_secrets(sim, orvshell):
    sim.scripts.on(None, script.stream([script.output("one\n"), script.output("two\n"), script.completed()]))
    password = "pw-" + "Secret4711"
    sim.add_user("carol", password)
    r = orvshell("-s", sim.url, "-u", "carol", "-p", password, "-v", *commands("ls", "orvsl loop()"))
    assert (r.returncode, r.out.endswith("one\ntwo\n")) == (0, True), r.err

    # The needle is the token the server issued and the client then sent.
    token = json.loads(orvshell.sessions_file.read_text())[sim.url]["token"]
    assert len(token) >= 16
    api_requests = [req for req in sim.requests("GET") if not req.url_path.startswith("/v1/scripts/")]
    assert {req.headers.get("Authorization") for req in api_requests} == {f"Bearer {token}"}
    for secret in (token, password, "Bearer", "Authorization"):
        assert secret not in r.err, secret

    trace = trace_of(r.err)
    assert all(TRACE_LINE.fullmatch(line) for line in trace), trace
    url, wsurl = sim.url, sim.url.replace("http://", "ws://")
    assert re.fullmatch(rf"\* POST {url}/v1/login: 200, \d+ bytes, \d+ ms, no proxy", trace[0])
    assert any(re.fullmatch(rf"\* GET {url}/v1/objects: 200, \d+ bytes, \d+ ms, no proxy", t) for t in trace)
    stream = [t for t in trace if t.startswith("* WebSocket")]
    assert len(stream) == 2, trace
    assert re.fullmatch(rf"\* WebSocket {wsurl}/v1/scripts/stream-\d+: connected in \d+ ms, no proxy", stream[0])
    assert re.fullmatch(rf"\* WebSocket {wsurl}/v1/scripts/stream-\d+: closed by the client, "
                        r"3 messages received, 0 sent", stream[1])
    # Without -v nothing of it.
    quiet = orvshell("-s", sim.url, "-c", "pwd")
    assert quiet.err == f"Using saved session for {sim.url}\n"


def test_verbose_names_the_servers_close_and_the_messages_sent(sim, orvshell):
    # The server ends the stream with a close frame after the client's stop request.
    sim.scripts.on(None, script.stream([script.output("a\n"), ws.close(1011, "overloaded")]))
    r = orvshell("-s", sim.url, *SIGN_IN, "-v", "--no-save-session", "-c", "orvsl loop()")
    assert r.returncode == 1
    stream = [t for t in trace_of(r.err) if t.startswith("* WebSocket")]
    assert re.fullmatch(r"\* WebSocket \S+: closed by the server \(close code 1011 overloaded\), "
                        r"1 message received, 0 sent", stream[-1]), stream


def test_verbose_shows_redirects_and_hides_their_tokens(sim, orvshell):
    sim.override("GET", "/v1/objects", reply.text(302, "", headers={"Location": "/v1/objects?parent=0"}))
    sim.override("GET", "/v1/objects?parent=0", reply.text(302, "", headers={
        "Location": "http://elsewhere.invalid/login?token=T0KEN-in-url&x=1"}))
    r = orvshell("-s", sim.url, *SIGN_IN, "-v", "--no-save-session", "-c", "ls")
    assert r.returncode == 1
    assert "T0KEN-in-url" not in r.err
    trace = trace_of(r.err)
    assert f"* redirect to {sim.url}/v1/objects?parent=0 followed" in trace
    assert "* redirect to http://elsewhere.invalid/login?token=***&x=1 refused: not the same scheme, host and port" \
        in trace
    assert ("Error: Redirect to http://elsewhere.invalid/login?token=***&x=1 refused: not the same scheme, host and "
            "port\n") in r.err


# ---- errors that are only a status ------------------------------------------------------------

@pytest.mark.parametrize("outcome, error", [
    (reply.empty(500), "HTTP error 500 (GET /v1/objects)"),
    (reply.json(502, {"x": 1}), "HTTP error 502 (GET /v1/objects)"),
    # The server's own words are left as they are.
    (reply.json(500, {"reason": "database down"}), "database down"),
    (reply.text(503, "maintenance until 3"), "maintenance until 3"),
])
def test_error_of_a_bare_status_names_method_and_path(sim, orvshell, outcome, error):
    sim.override("GET", "/v1/objects", outcome)
    r = orvshell("-s", sim.url, *SIGN_IN, "--no-save-session", "-c", "ls")
    assert (r.returncode, r.out, r.err) == (1, "", connecting(sim) + f"Error: {error}\n")


# ---- time limits ------------------------------------------------------------------------------

@pytest.mark.parametrize("args, env, limit", [
    (["--timeout", "0.5"], {}, "0.5 s"),
    ([], {"ORVANE_TIMEOUT": "0.75"}, "0.75 s"),
    # The command line wins.
    (["--timeout=0.5"], {"ORVANE_TIMEOUT": "20"}, "0.5 s"),
])
def test_request_that_runs_out_of_time_names_the_limit(sim, orvshell, args, env, limit):
    sim.override("GET", "/v1/objects", reply.hang())
    r = orvshell("-s", sim.url, *SIGN_IN, "--no-save-session", *args, "-c", "ls", env=env, timeout=15)
    assert (r.returncode, r.out) == (2, "")
    assert r.err == connecting(sim) + f"Error: request timed out after {limit} (GET /v1/objects){RAISE}\n"


def test_stream_set_up_that_runs_out_of_time_names_the_limit(sim, orvshell):
    sim.override("POST", "/v1/execute-script", reply.json(200, {"wsUrl": "/v1/slow-stream"}))
    sim.override("GET", "/v1/slow-stream", reply.hang())
    r = orvshell("-s", sim.url, *SIGN_IN, "--no-save-session", "--timeout", "0.5", "-c", "= 1", timeout=15)
    assert (r.returncode, r.out) == (2, "")
    assert r.err == connecting(sim) + ("Error: cannot connect to script output stream\n"
                                       f"connecting to {sim.host}:{sim.port} timed out after 0.5 s{RAISE}\n")


def test_assistant_answer_that_runs_out_of_time_names_the_limit(sim, orvshell):
    sim.chat.on(None, chat.working(chat.processing()))
    r = orvshell("-s", sim.url, *SIGN_IN, "--no-save-session", "--ai-timeout", "1", "hello", prog="orvai",
                 timeout=15)
    assert (r.returncode, r.out) == (1, "")
    assert r.err == connecting(sim) + ("Error: Timeout waiting for assistant response after 1 s; "
                                       "raise the limit with --ai-timeout\n")
    # 500 ms between polls: the first poll, then one after each of two sleeps.
    polls = [req for req in sim.requests("GET") if re.fullmatch(r"/v1/ai/chat/\d+/status", req.url_path)]
    assert len(polls) == 3


@pytest.mark.parametrize("args, env, error", [
    (["--timeout", "abc"], {}, 'invalid value "abc" for option --timeout'),
    (["--timeout", "0"], {}, 'invalid value "0" for option --timeout'),
    (["--timeout=86401"], {}, 'invalid value "86401" for option --timeout'),
    (["--ai-timeout", "-5"], {}, 'invalid value "-5" for option --ai-timeout'),
    (["--ai-timeout", "1e3"], {}, 'invalid value "1e3" for option --ai-timeout'),
    ([], {"ORVANE_TIMEOUT": "30s"}, 'invalid value "30s" in ORVANE_TIMEOUT'),
])
@pytest.mark.parametrize("prog", ["orvshell", "orvai"])
def test_bad_time_limits_are_usage_errors(sim, orvshell, args, env, error, prog):
    r = orvshell("-s", sim.url, *SIGN_IN, *args, "hello", env=env, prog=prog)
    assert (r.returncode, r.out) == (1, "")
    assert r.err == (f"Error: {error} (seconds, above 0 and at most 86400)\n"
                     f"Try '{prog} --help' for more information.\n")
    assert sim.requests() == []
