# SPDX-License-Identifier: Apache-2.0
# ApiClient against the simulator over loopback: envelope, status handling, error texts,
# re-login, connection reuse, TLS and WebSocket messages, driven through the api_probe program.
import json
import os
import socket
import subprocess
import threading
from pathlib import Path

import harness
import pytest
import simulator
from simulator import reply, ws

REPO = Path(__file__).resolve().parents[2]
PROBE = Path(os.environ.get("ORV_PROBE_DIR", REPO / "build")) / "api_probe"

MALFORMED = "Empty or malformed response received from server"
TWO_FACTOR = "Two-factor authentication is required but not supported by this tool"
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def run_probe(server, ops, *flags, trust=None, timeout=60):
    """Runs the probe with one JSON operation a line; returns its JSON result lines.
    trust: a CA file that replaces the system's bundle for this run only."""
    command = [str(PROBE), *flags, server]
    if trust:
        # libcurl reads only its built-in bundle path, so the bundle is swapped in a private
        # mount namespace that ends with the probe.
        command = ["unshare", "--mount", "sh", "-c", f'mount --bind "$0" {CA_BUNDLE} && exec "$@"', trust, *command]
    stdin = "".join(json.dumps(op) + "\n" for op in ops).encode()
    proc = subprocess.run(command, input=stdin, capture_output=True, timeout=timeout, env=harness.clean_env())
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")
    return [json.loads(line) for line in proc.stdout.decode("utf-8", "surrogateescape").splitlines()]


def pick(line, expected):
    """The fields of line that expected names, for a comparison with a readable diff."""
    return {key: line.get(key) for key in expected}


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


@pytest.fixture(scope="session", autouse=True)
def probe_built():
    if not PROBE.exists():
        pytest.fail(f"{PROBE} is missing: build the api_probe target or set ORV_PROBE_DIR")


# ---- status handling ----------------------------------------------------------------------

STATUS_CASES = {
    "object": (reply.json(200, {"a": 1}), "want", dict(ok=True, response={"a": 1}, error="")),
    "array": (reply.json(201, [1, "x"]), "want", dict(ok=True, response=[1, "x"])),
    "empty 200": (reply.text(200, ""), "want", dict(ok=False, status=200, error=MALFORMED)),
    "text 200": (reply.text(200, "fine"), "want", dict(ok=False, status=200, error=MALFORMED)),
    "scalar 200": (reply.json(200, 42), "want", dict(ok=False, error=MALFORMED, response=None)),
    "204 wanted": (reply.empty(204), "want", dict(ok=False, status=204, error=MALFORMED)),
    "204 not wanted": (reply.empty(204), "none", dict(ok=True, status=204, error="")),
    "text not wanted": (reply.text(200, "fine"), "none", dict(ok=True, response=None)),
    "500 text": (reply.text(500, "Internal failure\n"), "want",
                 dict(ok=False, status=500, error="Internal failure", errorResponse=None)),
    # A bare status names the request.
    "500 empty": (reply.empty(500), "want", dict(ok=False, error="HTTP error 500 (GET /v1/case)")),
    "500 other json": (reply.json(500, {"x": 1}), "none",
                       dict(ok=False, error="HTTP error 500 (GET /v1/case)", errorResponse={"x": 1})),
    "404 reason": (reply.json(404, {"error": "e", "reason": "Requested resource not found"}), "want",
                   dict(ok=False, status=404, error="Requested resource not found")),
    "400 error": (reply.json(400, {"reason": None, "error": "bad input"}), "want",
                  dict(ok=False, error="bad input", errorResponse={"reason": None, "error": "bad input"})),
    "403 methods": (reply.json(403, {"reason": 5, "methods": ["totp"]}), "want",
                    dict(ok=False, status=403, error=TWO_FACTOR)),
    "redirect": (reply.text(302, "", headers={"Location": "/v1/moved"}), "want",
                 dict(ok=True, status=200, response={"moved": True})),
    "slow reply": (reply.json(200, {}, delay_ms=300), "want", dict(ok=True, response={})),
}


@pytest.mark.parametrize("answer,want,expected", STATUS_CASES.values(), ids=STATUS_CASES.keys())
def test_status_and_body_handling(sim, answer, want, expected):
    sim.override("GET", "/v1/case", answer)
    sim.override("GET", "/v1/moved", reply.json(200, {"moved": True}))
    # A pending interrupt must not break off a request in progress.
    [line] = run_probe(sim.url, [["interrupt"], ["req", "GET", want, "/v1/case"]])
    assert pick(line, expected) == expected
    assert line["connectionFailed"] is False


def test_outcome_of_a_request_is_cleared_by_the_next(sim):
    sim.override("GET", "/v1/case", reply.json(500, {"reason": "broken"}), reply.json(200, {"a": 1}))
    first, second = run_probe(sim.url, [["req", "GET", "want", "/v1/case"]] * 2)
    assert pick(first, ["ok", "status", "error", "errorResponse"]) == \
        dict(ok=False, status=500, error="broken", errorResponse={"reason": "broken"})
    assert pick(second, ["ok", "status", "error", "errorResponse"]) == \
        dict(ok=True, status=200, error="", errorResponse=None)


def test_fifty_megabyte_reply(sim):
    size = 50 * 1024 * 1024
    sim.override("GET", "/v1/big", reply.big(50))
    [line] = run_probe(sim.url, [["req", "GET", "want", "/v1/big"]])
    assert pick(line, ["ok", "responseSize"]) == dict(ok=True, responseSize=size)


def fnv1a(data):
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


@pytest.fixture
def framing_server():
    """Answers every connection with state["body"] framed as state["framing"] says: "length"
    (announced), "chunked" (pieces of odd sizes) or "close" (the end of the connection ends it)."""
    listener = socket.create_server(("127.0.0.1", 0))
    state = {}

    def serve():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            with conn:
                request = b""
                while b"\r\n\r\n" not in request:
                    request += conn.recv(65536)
                body, framing = state["body"], state["framing"]
                head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                if framing == "length":
                    conn.sendall(f"{head}Content-Length: {len(body)}\r\n\r\n".encode() + body)
                elif framing == "close":
                    conn.sendall(f"{head}\r\n".encode() + body)
                else:
                    conn.sendall(f"{head}Transfer-Encoding: chunked\r\n\r\n".encode())
                    for start in range(0, len(body), 7777):
                        piece = body[start:start + 7777]
                        conn.sendall(f"{len(piece):x}\r\n".encode() + piece + b"\r\n")
                    conn.sendall(b"0\r\n\r\n")

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    state["url"] = f"http://127.0.0.1:{listener.getsockname()[1]}"
    yield state
    listener.close()


@pytest.mark.parametrize("framing", ["length", "chunked", "close"])
def test_raw_replies_arrive_whole_with_room_after_them(framing_server, framing):
    # Sizes about where the buffer first fills and grows, and one of many steps of growth.
    sizes = [0, 1, 32703, 32704, 32705, 32768, 1_000_003]
    framing_server["framing"] = framing
    for size in sizes:
        body = bytes((i * 7 + size) % 251 for i in range(size))
        framing_server["body"] = body
        [line] = run_probe(framing_server["url"], [["req", "GET", "raw", "/v1/objects"]])
        assert pick(line, ["ok", "rawSize", "rawHash"]) == dict(ok=True, rawSize=size, rawHash=fnv1a(body)), size
        # Room for the fast JSON reader's look-ahead, so the list is not copied again to get it;
        # an announced size is reserved at once, not reached by doubling.
        assert line["rawSpare"] >= 64, size
        if framing == "length":
            assert line["rawSpare"] < 64 + 4096, size


TOO_LARGE = "Server reply is larger than 256 MiB"


@pytest.fixture
def oversized_server():
    """Answers every connection with a 200 whose body never ends: announced as 300 MiB, or
    without a length (closing the connection ends it). Records how many bytes went out."""
    listener = socket.create_server(("127.0.0.1", 0))
    state = {"announce": True, "sent": 0}

    def serve():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            with conn:
                conn.recv(65536)
                length = f"Content-Length: {300 << 20}\r\n" if state["announce"] else ""
                conn.sendall(f"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n{length}"
                             "Connection: close\r\n\r\n".encode())
                chunk = b"x" * (1 << 20)
                try:
                    for _ in range(300):
                        conn.sendall(chunk)
                        state["sent"] += len(chunk)
                except OSError:
                    pass

    thread = threading.Thread(target=serve, daemon=True)
    thread.start()
    state["url"] = f"http://127.0.0.1:{listener.getsockname()[1]}"
    yield state
    listener.close()


@pytest.mark.parametrize("announce", [True, False], ids=["announced", "streamed"])
def test_reply_larger_than_256_mib_is_refused(oversized_server, announce):
    oversized_server["announce"] = announce
    [line] = run_probe(oversized_server["url"], [["req", "GET", "want", "/v1/big"]], timeout=120)
    assert pick(line, ["ok", "error", "connectionFailed"]) == dict(ok=False, error=TOO_LARGE, connectionFailed=True)
    # An announced size is refused before the body; a streamed one when it reaches the limit.
    assert oversized_server["sent"] < (4 << 20 if announce else 300 << 20)


# ---- transport failures -------------------------------------------------------------------

def test_connection_refused_is_sticky():
    ops = [["req", "GET", "want", "/v1/status"], ["login", "admin", "x"]]
    refused, login = run_probe(f"http://127.0.0.1:{closed_port()}", ops)
    expected = dict(ok=False, status=0, connectionFailed=True, error="Couldn't connect to server")
    assert pick(refused, expected) == expected
    assert pick(login, expected) == expected


def test_server_that_never_answers_times_out(sim):
    sim.override("GET", "/v1/hang", reply.hang())
    sim.override("GET", "/v1/fine", reply.json(200, {}))
    hung, fine = run_probe(sim.url, [["timeout", 300], ["req", "GET", "none", "/v1/hang"],
                                     ["req", "GET", "none", "/v1/fine"]], timeout=20)
    assert pick(hung, ["ok", "status", "connectionFailed", "error"]) == \
        dict(ok=False, status=0, connectionFailed=True,
             error="request timed out after 0.3 s (GET /v1/hang); raise the limit with --timeout or ORVANE_TIMEOUT")
    # The flag stays set after a later success.
    assert pick(fine, ["ok", "connectionFailed"]) == dict(ok=True, connectionFailed=True)


def test_dropped_connection_is_a_transport_failure(sim):
    sim.override("GET", "/v1/drop", reply.drop())
    [line] = run_probe(sim.url, [["req", "GET", "want", "/v1/drop"]])
    assert pick(line, ["ok", "status", "connectionFailed"]) == dict(ok=False, status=0, connectionFailed=True)
    assert line["error"] in ("Failure when receiving data from the peer", "Server returned nothing (no headers, no data)")


# ---- request envelope ---------------------------------------------------------------------

ENVELOPE_CASES = {
    "no token, no body": ("", "GET", None, [("Accept", "application/json")], b""),
    "token and body": ("t0k", "POST", {"b": 2, "a": [1, "x"]},
                       [("Accept", "application/json"), ("Authorization", "Bearer t0k"),
                        ("Content-Type", "application/json")], b'{"b": 2, "a": [1, "x"]}'),
    "body on DELETE": ("t", "DELETE", {}, [("Accept", "application/json"), ("Authorization", "Bearer t"),
                                           ("Content-Type", "application/json")], b"{}"),
}


@pytest.mark.parametrize("token,method,body,headers,sent", ENVELOPE_CASES.values(), ids=ENVELOPE_CASES.keys())
def test_request_envelope(sim, token, method, body, headers, sent):
    sim.override(method, "/v1/echo?x=1", reply.json(200, {}))
    op = ["req", method, "none", "/v1/echo?x=1"] + ([body] if body is not None else [])
    [line] = run_probe(sim.url, [["token", token], op])
    assert line["ok"] is True
    [seen] = sim.requests()
    named = {"accept", "authorization", "content-type"}
    assert [(k, v) for k, v in seen.headers.items() if k.lower() in named] == headers
    assert (seen.method, seen.path, seen.body) == (method, "/v1/echo?x=1", sent)
    assert seen.headers["User-Agent"] == "Orvane Shell/7.0.5"


BODY_REFUSALS = {
    # A scalar makes no JSON document.
    "scalar": (5, "request body is not a JSON object or array"),
}


@pytest.mark.parametrize("body,error", BODY_REFUSALS.values(), ids=BODY_REFUSALS.keys())
def test_body_that_cannot_be_sent_is_refused_unsent(sim, body, error):
    [line] = run_probe(sim.url, [["req", "POST", "none", "/v1/echo", body]])
    assert pick(line, ["ok", "status", "connectionFailed", "error"]) == dict(
        ok=False, status=0, connectionFailed=False, error=error)
    assert sim.requests() == []


# ---- redirects ----------------------------------------------------------------------------

REFUSED = "Redirect to {} refused: not the same scheme, host and port"


@pytest.fixture
def other_sim():
    """A second server, where nothing may arrive."""
    s = simulator.Simulator()
    s.start("127.0.0.1", 0)
    yield s
    s.stop()


REDIRECT_TARGETS = {
    "other port": lambda sim, other: f"http://127.0.0.1:{other.port}/v1/login",
    "other host name": lambda sim, other: f"http://localhost:{sim.port}/v1/login",
    "other scheme": lambda sim, other: f"https://127.0.0.1:{sim.port}/v1/login",
}


@pytest.mark.parametrize("status", [301, 302, 303, 307, 308])
@pytest.mark.parametrize("target", REDIRECT_TARGETS.values(), ids=REDIRECT_TARGETS.keys())
def test_redirect_to_another_origin_sends_nothing(sim, other_sim, status, target):
    location = target(sim, other_sim)
    sim.override("POST", "/v1/login", reply.text(status, "", headers={"Location": location}))
    sim.override("GET", "/v1/status", reply.text(status, "", headers={"Location": location}))
    login, status_line = run_probe(sim.url, [["token", "old"], ["login", "admin", "secret"],
                                             ["token", "t0k"], ["req", "GET", "none", "/v1/status"]])
    expected = dict(ok=False, status=status, error=REFUSED.format(location))
    assert pick(login, expected) == expected and login["token"] == "old"
    assert pick(status_line, expected) == expected
    assert other_sim.log == []
    assert [r.path for r in sim.requests()] == ["/v1/login", "/v1/status"]


def test_redirect_from_https_to_http_is_refused(tls_sim):
    location = f"http://127.0.0.1:{tls_sim.port}/v1/login"
    tls_sim.override("POST", "/v1/login", reply.text(307, "", headers={"Location": location}))
    [line] = run_probe(tls_sim.url, [["login", "admin", "secret"]], "--no-verify")
    expected = dict(ok=False, status=307, error=REFUSED.format(location), token="")
    assert pick(line, expected) == expected
    assert len(tls_sim.requests()) == 1


SAME_ORIGIN_CASES = {
    # status, method, what the second request is
    "307 keeps the body": (307, "POST", ("POST", b'{"a": 1}')),
    "308 keeps the body": (308, "POST", ("POST", b'{"a": 1}')),
    "303 becomes a GET": (303, "POST", ("GET", b"")),
    "302 after POST becomes a GET": (302, "POST", ("GET", b"")),
    "302 keeps a DELETE": (302, "DELETE", ("DELETE", b'{"a": 1}')),
}


@pytest.mark.parametrize("status,method,second", SAME_ORIGIN_CASES.values(), ids=SAME_ORIGIN_CASES.keys())
def test_redirect_within_the_server_is_followed(sim, status, method, second):
    sim.override(method, "/v1/old", reply.text(status, "", headers={"Location": f"{sim.url}/v1/new?x=1"}))
    sim.override("*", "/v1/new?x=1", reply.json(200, {"moved": True}))
    [line] = run_probe(sim.url, [["token", "t"], ["req", method, "want", "/v1/old", {"a": 1}]])
    assert pick(line, ["ok", "status", "response"]) == dict(ok=True, status=200, response={"moved": True})
    first, again = sim.requests()
    assert (again.method, again.path, again.body, again.token) == (*second[:1], "/v1/new?x=1", second[1], "t")


def test_redirect_loop_ends(sim):
    sim.override("GET", "/v1/loop", reply.text(302, "", headers={"Location": "/v1/loop"}))
    [line] = run_probe(sim.url, [["req", "GET", "none", "/v1/loop"]])
    assert pick(line, ["ok", "status", "error"]) == dict(ok=False, status=302, error="Too many redirects")
    assert len(sim.requests()) == 11


# ---- login --------------------------------------------------------------------------------

LOGIN_CASES = {
    "accepted": (None, "admin", "orvane-demo", dict(ok=True, token="issued", connectionFailed=False)),
    "wrong password": (None, "admin", "nope", dict(ok=False, status=401, token="old", connectionFailed=True,
                                                   error="Invalid user name or password")),
    "second factor": (None, "totp-user", "orvane-demo", dict(ok=False, status=403, connectionFailed=True,
                                                             error=TWO_FACTOR)),
    "no token": (reply.json(200, {"tok": "x"}), "admin", "pw",
                 dict(ok=False, token="old", connectionFailed=False, error="Server did not provide access token")),
    "token not text": (reply.json(200, {"token": 5}), "admin", "pw",
                       dict(ok=False, token="old", error="Server did not provide access token")),
    "empty reply": (reply.empty(200), "admin", "pw", dict(ok=False, connectionFailed=True, error=MALFORMED)),
    "longest token": (reply.json(200, {"token": "t" * 8168}), "admin", "pw", dict(ok=True, token="t" * 8168)),
    "token too long": (reply.json(200, {"token": "t" * 8169}), "admin", "pw",
                       dict(ok=False, token="old", error="Server provided an access token longer than 8168 bytes")),
}


@pytest.mark.parametrize("answer,user,password,expected", LOGIN_CASES.values(), ids=LOGIN_CASES.keys())
def test_login(sim, answer, user, password, expected):
    if answer:
        sim.override("POST", "/v1/login", answer)
    sim.next_login_tokens.append("issued")
    [line] = run_probe(sim.url, [["token", "old"], ["login", user, password]])
    assert pick(line, expected) == expected
    [seen] = sim.requests("POST", "/v1/login")
    assert seen.body == json.dumps({"username": user, "password": password}).encode()
    assert seen.headers["Authorization"] == "Bearer old"


# ---- re-login after HTTP 401 --------------------------------------------------------------

STALE = {"reason": "Invalid or expired access token"}
RELOGIN_CASES = {
    "renewed": (["relogin", "login", "admin", "orvane-demo"], None,
                [{"event": "relogin"}, dict(ok=True, status=200, connectionFailed=False, token="new")],
                ["stale", None, "new"]),
    "second 401": (["relogin", "login", "admin", "orvane-demo"], reply.json(401, STALE),
                   [{"event": "relogin"}, dict(ok=False, status=401, connectionFailed=False, token="new")],
                   ["stale", None, "new"]),
    "callback fails": (["relogin", "fail"], None,
                       [{"event": "relogin"}, dict(ok=False, status=401, connectionFailed=True,
                                                   error=STALE["reason"])],
                       ["stale"]),
    "login refused": (["relogin", "login", "admin", "nope"], None,
                      [{"event": "relogin"}, dict(ok=False, status=401, connectionFailed=True,
                                                  error="Invalid user name or password")],
                      ["stale", None]),
    "no callback": (["relogin", "none"], None,
                    [dict(ok=False, status=401, connectionFailed=True)], ["stale"]),
    # A 401 while the callback runs must not start a second re-login.
    "nested 401": (["relogin", "nested", "/v1/status"], None,
                   [{"event": "relogin"}, dict(ok=False, status=401, connectionFailed=False, inner=True),
                    dict(ok=False, status=401, connectionFailed=True, inner=None)],
                   ["stale", "stale"]),
    "not 401": (["relogin", "fail"], reply.json(403, {"reason": "Access denied"}),
                [dict(ok=False, status=403, connectionFailed=False, error="Access denied")], ["stale"]),
}


@pytest.mark.parametrize("op", ["reauth", "check"])
@pytest.mark.parametrize("callback,answer,expected,tokens_sent", RELOGIN_CASES.values(), ids=RELOGIN_CASES.keys())
def test_relogin(sim, op, callback, answer, expected, tokens_sent):
    if answer:
        sim.override("GET", "/v1/status", answer)
    sim.next_login_tokens.append("new")
    request = ["reauth", "GET", "none", "/v1/status"] if op == "reauth" else ["check"]
    lines = run_probe(sim.url, [["token", "stale"], callback, request])
    assert [pick(line, want) for line, want in zip(lines, expected)] == expected
    assert len(lines) == len(expected)
    # Each status request with the token it carried; None marks a login.
    sent = [r.token if r.path == "/v1/status" else None for r in sim.requests()]
    assert sent == tokens_sent


# ---- connection reuse ---------------------------------------------------------------------

def test_requests_share_one_connection(sim):
    sim.override("*", "/v1/any", reply.json(200, {}))
    sim.override("GET", "/v1/missing", reply.json(404, {"reason": "gone"}))
    ops = [["req", "GET", "want", "/v1/any"], ["req", "POST", "want", "/v1/any", {"a": 1}],
           ["token", "t"], ["req", "GET", "none", "/v1/missing"], ["req", "DELETE", "none", "/v1/any"],
           ["req", "GET", "want", "/v1/any"]]
    lines = run_probe(sim.url, ops)
    assert [line["connects"] for line in lines] == [1, 0, 0, 0, 0]
    assert len({line["localPort"] for line in lines}) == 1
    # Nothing of one request's settings carries over to the next on the shared handle.
    assert [(r.method, r.body, r.token) for r in sim.requests()] == [
        ("GET", b"", None), ("POST", b'{"a": 1}', None), ("GET", b"", "t"), ("DELETE", b"", "t"), ("GET", b"", "t")]


# ---- TLS ----------------------------------------------------------------------------------


TLS_CASES = {
    "untrusted, verified": ("tls_sim", False, (), False),
    "untrusted, not verified": ("tls_sim", False, ("--no-verify",), True),
    "trusted, verified": ("tls_sim", True, (), True),
    "other host, verified": ("tls_sim_wrong_host", True, (), False),
    "other host, not verified": ("tls_sim_wrong_host", True, ("--no-verify",), True),
}


@pytest.mark.parametrize("server,trusted,flags,works", TLS_CASES.values(), ids=TLS_CASES.keys())
def test_tls_verification(request, server, trusted, flags, works):
    if trusted:
        request.getfixturevalue("can_swap_bundle")
    tls = request.getfixturevalue(server)
    path = tls.ws_script("/v1/ws/tls", [ws.json({"type": "ready"})])
    ops = [["req", "POST", "want", "/v1/login", {"username": "admin", "password": "orvane-demo"}],
           ["ws", path], ["wsread", 5000]]
    http, socket_open, message = run_probe(tls.url, ops, *flags, trust=tls.ca_file if trusted else None)
    assert pick(http, ["ok", "connectionFailed"]) == dict(ok=works, connectionFailed=not works)
    if not works:
        # The error as libcurl says it, then what to do about it.
        first, hint = http["error"].split("\n")
        assert first == "SSL peer certificate or SSH remote key was not OK"
        assert hint.endswith("or use --no-verify-ssl to skip the check")
    assert pick(socket_open, ["ok", "verify"]) == dict(ok=works, verify="--no-verify" not in flags)
    if works:
        assert message == {"code": 0, "message": {"type": "ready"}}
    else:
        assert message["code"] not in (0, 1, 3)


# ---- WebSocket channel --------------------------------------------------------------------

@pytest.mark.parametrize("ending", [ws.close(), ws.drop()], ids=["closed", "dropped"])
def test_websocket_messages(sim, ending):
    path = sim.ws_script(None, [
        ws.json({"type": "output", "data": "x"}), ws.sleep_ms(600),
        ws.text(""), ws.text("not json"), ws.json([1, {"a": 2}]), ws.text("null"), ws.text("42"),
        ws.json({"type": "completed"}), ending])
    ops = [["ws", path], ["wsread", 5000], ["wsread", 250]] + [["wsread", 5000]] * 7
    lines = run_probe(sim.url, ops)
    assert pick(lines[0], ["ok", "connectionFailed", "verify"]) == dict(ok=True, connectionFailed=False, verify=True)
    assert lines[1:9] == [
        {"code": 0, "message": {"type": "output", "data": "x"}},
        {"code": 1, "message": None},  # nothing within the time-out
        {"code": 3, "message": None},
        {"code": 3, "message": None},
        {"code": 3, "message": [1, {"a": 2}]},
        {"code": 3, "message": None},  # jansson takes no scalar document
        {"code": 3, "message": None},
        {"code": 0, "message": {"type": "completed"}},
    ]
    assert lines[9]["message"] is None and lines[9]["code"] not in (0, 1, 3)


def test_websocket_verification_switch_follows_the_client(sim):
    path = sim.ws_script(None, [ws.json({"type": "ready"})])
    [line] = run_probe(sim.url, [["ws", path]], "--no-verify")
    assert pick(line, ["ok", "verify"]) == dict(ok=True, verify=False)


def test_websocket_connection_failure(sim):
    [line] = run_probe(sim.url, [["ws", "/v1/ws/unknown"]])
    assert pick(line, ["ok", "connectionFailed"]) == dict(ok=False, connectionFailed=True)


@pytest.mark.parametrize("server,path", [
    ("http://127.0.0.1", ":{port}/v1/ws/open"),              # would supply the port
    ("http://127.0.0", ".1:{port}/v1/ws/open"),              # would extend the host name
], ids=["port", "host"])
def test_websocket_path_must_not_change_the_host(sim, server, path):
    sim.ws_script("/v1/ws/open", [ws.json({"type": "ready"})])
    [line] = run_probe(server, [["ws", path.format(port=sim.port)]])
    assert pick(line, ["ok", "connectionFailed"]) == dict(ok=False, connectionFailed=True)
    assert sim.log == []


@pytest.mark.parametrize("path", ["/v1/ws/open x", "/v1/ws/open\r\nX-Injected: 1", "/v1/ws/open\n",
                                  "/v1/ws/open?\x01", "/v1/ws/open\x7f"],
                         ids=["blank", "header", "line-feed", "control", "delete"])
def test_websocket_path_with_controls_is_refused(sim, path):
    sim.ws_script("/v1/ws/open", [ws.json({"type": "ready"})])
    [line] = run_probe(sim.url, [["ws", path]])
    assert pick(line, ["ok", "connectionFailed"]) == dict(ok=False, connectionFailed=True)
    assert sim.log == []
