# Checks of the test harness itself: the simulator's overrides, log, tokens, scripted
# WebSockets, TLS, the run command and the orvshell runner (with a stand-in program).
import asyncio
import http.client
import json
import os
import re
import signal
import ssl
import subprocess
from pathlib import Path

import aiohttp
import pytest

import harness
from simulator import DEFAULT_PASSWORD, DEFAULT_USER, reply, ws


def call(sim, method, path, body=None, token=None, context=None):
    """One request as the client makes it; returns (status, parsed JSON or raw bytes)."""
    headers = {"Accept": "application/json"}
    if token:
        headers["Authorization"] = f"Bearer {token}"
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        headers["Content-Type"] = "application/json"
    if sim.url.startswith("https:"):
        conn = http.client.HTTPSConnection(sim.host, sim.port, timeout=10, context=context)
    else:
        conn = http.client.HTTPConnection(sim.host, sim.port, timeout=10)
    try:
        conn.request(method, path, body=data, headers=headers)
        resp = conn.getresponse()
        raw = resp.read()
    finally:
        conn.close()
    try:
        return resp.status, json.loads(raw)
    except ValueError:
        return resp.status, raw


def login(sim, **kw):
    status, body = call(sim, "POST", "/v1/login", {"username": DEFAULT_USER, "password": DEFAULT_PASSWORD}, **kw)
    assert status == 200
    return body["token"]


def test_builtin_routes_overrides_and_log(sim):
    assert call(sim, "POST", "/v1/login", {"username": "admin", "password": "wrong"}) == \
        (401, {"reason": "Invalid user name or password"})
    assert call(sim, "POST", "/v1/login", {"username": "totp-user", "password": DEFAULT_PASSWORD}) == \
        (403, {"methods": ["totp"]})
    token = login(sim)
    assert call(sim, "GET", "/v1/status")[0] == 401
    assert call(sim, "GET", "/v1/status", token=token)[0] == 200

    lab = sim.objects.walk("Infrastructure Services", "Lab")
    status, children = call(sim, "GET", f"/v1/objects?parent={lab['id']}", token=token)
    assert status == 200 and {"Node A", "node a", "Ωmega", "router\\edge"} <= {c["name"] for c in children}
    assert call(sim, "POST", "/v1/objects/search", {"name": "zÜRICH g"}, token=token)[1][0]["name"] == "Zürich Gateway"
    assert call(sim, "POST", "/v1/objects/search", {"name": "no such"}, token=token)[0] == 404

    # A sequence: 500 with JSON, 503 with text, then the built-in handler for good.
    ov = sim.override("GET", "/v1/status", reply.json(500, {"error": "boom"}), reply.text(503, "busy"),
                      reply.default())
    sim.override("GET", "/v1/objects?parent=5", reply.empty(204))
    assert call(sim, "GET", "/v1/status", token=token) == (500, {"error": "boom"})
    assert call(sim, "GET", "/v1/status", token=token) == (503, b"busy")
    assert call(sim, "GET", "/v1/status", token=token)[0] == 200
    assert call(sim, "GET", "/v1/status", token=token)[0] == 200
    assert ov.hits == 4
    assert call(sim, "GET", "/v1/objects?parent=5", token=token) == (204, b"")
    assert call(sim, "GET", "/v1/objects?parent=6", token=token)[0] == 200  # query must match exactly

    sim.clear_log()
    call(sim, "POST", "/v1/objects/search", {"name": "x"}, token=token)
    (entry,) = sim.requests()
    assert (entry.method, entry.path, entry.json) == ("POST", "/v1/objects/search", {"name": "x"})
    assert entry.headers["authorization"] == f"Bearer {token}"
    assert entry.headers["Content-Type"] == "application/json"
    assert entry.body == b'{"name": "x"}' and entry.user == "admin"


def test_tokens(sim):
    token = login(sim)
    assert sim.issued_tokens == [token]
    sim.revoke_all_tokens()
    assert call(sim, "GET", "/v1/status", token=token) == (401, {"reason": "Invalid or expired access token"})
    preset = sim.issue_token("admin", "preset-token")
    assert call(sim, "GET", "/v1/status", token=preset)[0] == 200
    sim.revoke_token(preset)
    assert call(sim, "GET", "/v1/status", token=preset)[0] == 401
    sim.next_login_tokens.append("chosen-token")
    sim.token_lifetime = 0  # every token from now on is born expired
    assert login(sim) == "chosen-token"
    assert call(sim, "GET", "/v1/status", token="chosen-token")[0] == 401


def test_delay_hang_and_drop(sim):
    sim.override("GET", "/v1/slow", reply.json(200, {}, delay_ms=300))
    sim.override("GET", "/v1/never", reply.hang())
    sim.override("GET", "/v1/drop", reply.drop())
    conn = http.client.HTTPConnection(sim.host, sim.port, timeout=0.1)
    conn.request("GET", "/v1/slow")
    with pytest.raises(TimeoutError):
        conn.getresponse()
    conn.close()
    conn = http.client.HTTPConnection(sim.host, sim.port, timeout=0.3)
    conn.request("GET", "/v1/never")
    with pytest.raises(TimeoutError):
        conn.getresponse()
    conn.close()
    with pytest.raises((ConnectionError, http.client.RemoteDisconnected)):
        call(sim, "GET", "/v1/drop")
    sim.override("GET", "/v1/big", reply.big(3))
    status, body = call(sim, "GET", "/v1/big")
    assert status == 200 and len(json.dumps(body, separators=(",", ":"))) == 3 * 1024 * 1024


async def _ws_client(url, ssl_context=None):
    """Reads everything the script sends, answers the first JSON object with a stop."""
    got = []
    async with aiohttp.ClientSession() as session:
        async with session.ws_connect(url, ssl=ssl_context, autoping=True, timeout=10) as conn:
            lost = _connection_lost(conn)
            while True:
                msg = await asyncio.wait_for(conn.receive(), 10)
                if msg.type in (aiohttp.WSMsgType.CLOSE, aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.ERROR):
                    break
                got.append(msg.data)
                if msg.data.startswith('{"type":"ready"'):
                    await conn.send_str('{"type":"stop"}')
    # A TLS connection finishes closing some loop turns later; asyncio.run() must not end before.
    await asyncio.wait_for(lost, 10)
    return got, conn.close_code


def _connection_lost(conn):
    """A future that is done once the connection under conn is fully closed."""
    protocol = conn._response.connection.protocol
    lost = asyncio.get_running_loop().create_future()
    original = protocol.connection_lost

    def connection_lost(exc):
        original(exc)
        if not lost.done():
            lost.set_result(None)

    protocol.connection_lost = connection_lost
    return lost


def test_websocket_script(sim):
    path = sim.ws_script("/v1/ws/test-1", [
        ws.json({"type": "ready"}),
        ws.receive(),
        ws.text(""), ws.text("[1,2]"), ws.text("not json"),
        ws.ping(b"hi"),
        ws.fragments(['{"type":"out', 'put","data":"ab', 'c"}'], ping_between=True),
        ws.flood("x" * 70000, 20),
        ws.close(4000, "bye"),
    ])
    got, code = asyncio.run(_ws_client(sim.url.replace("http:", "ws:") + path))
    assert got[:5] == ['{"type":"ready"}', "", "[1,2]", "not json", '{"type":"output","data":"abc"}']
    assert got[5:] == ["x" * 70000] * 20 and code == 4000
    sent = sim.wait_for_ws(path)
    assert (sent.kind, sent.json) == ("text", {"type": "stop"})
    assert sim.wait_for_ws(path, kinds=("pong",)).data == b"hi"
    # The handshake itself is an ordinary logged GET without a token.
    assert sim.requests("GET", path)[0].headers["Upgrade"].lower() == "websocket"


def test_websocket_drop(sim):
    path = sim.ws_script(None, [ws.text("one"), ws.drop()])
    got, _ = asyncio.run(_ws_client(sim.url.replace("http:", "ws:") + path))
    assert got == ["one"]


def test_https_and_wss(tls_sim, tls_sim_wrong_host):
    assert tls_sim.url.startswith("https://127.0.0.1:")
    context = ssl.create_default_context(cafile=tls_sim.ca_file)
    token = login(tls_sim, context=context)
    assert call(tls_sim, "GET", "/v1/status", token=token, context=context)[0] == 200
    path = tls_sim.ws_script("/v1/ws/tls", [ws.text("secure"), ws.close()])
    got, code = asyncio.run(_ws_client(tls_sim.url.replace("https:", "wss:") + path, context))
    assert got == ["secure"] and code == 1000
    with pytest.raises(ssl.SSLCertVerificationError, match="other.example|match|mismatch"):
        call(tls_sim_wrong_host, "GET", "/v1/status", context=ssl.create_default_context(cafile=tls_sim.ca_file))
    with pytest.raises(ssl.SSLCertVerificationError):
        call(tls_sim, "GET", "/v1/status", context=ssl.create_default_context())


def test_run_command():
    run = Path(__file__).resolve().parents[2] / "tools" / "simulator" / "run"
    with subprocess.Popen([str(run), "--port", "0", "--password", "s3cret"], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE) as proc:
        try:
            first = proc.stdout.readline().decode()
            second = proc.stdout.readline().decode()
            match = re.fullmatch(r"Orvane simulator listening on (http://127\.0\.0\.1:(\d+))\n", first)
            assert match, first
            assert second == "Demo credentials: user=admin password=s3cret\n"
            conn = http.client.HTTPConnection("127.0.0.1", int(match.group(2)), timeout=10)
            conn.request("POST", "/v1/login", body=json.dumps({"username": "admin", "password": "s3cret"}))
            assert conn.getresponse().status == 200
            conn.close()
        finally:
            proc.send_signal(signal.SIGTERM)
            assert proc.wait(10) == 0


def test_orvshell_runner(tmp_path, monkeypatch, tls_certs):
    # A stand-in program shows what the runner hands to the real binary.
    fake = tmp_path / "fake"
    fake.write_text('#!/bin/sh\necho "$0|$APPDATA|${ORVANE_SERVER-unset}|${ORVANE_USER-unset}|$1"\ncat\n'
                    'echo err >&2\nexit 3\n')
    fake.chmod(0o755)
    monkeypatch.setenv("ORVANE_SERVER", "leaked")
    runner = harness.Orvshell(fake, tmp_path / "run")
    result = runner("-c", "pwd", stdin="piped\n", env={"ORVANE_USER": "bob"}, prog="ORVAI.exe")
    assert result.returncode == 3 and result.stderr == b"err\n"
    assert result.out == f"{runner.bin_dir}/ORVAI.exe|{runner.appdata}|unset|bob|-c\npiped\n"
    shell = harness.Orvshell("/bin/sh", tmp_path / "sh")  # "sh -c" shows its own argv[0] as $0
    assert shell("-c", 'printf "%s\\n" "$0"', argv0="C:\\bin\\orvai").out == "C:\\bin\\orvai\n"
    ca = Path(tls_certs.ca_file).read_text()
    trusted = shell("-c", f'printf "%s\\n" "$0"; cat {harness.CA_BUNDLE}', argv0="orvai", trust=tls_certs.ca_file)
    assert trusted.out == "orvai\n" + ca
    assert Path(harness.CA_BUNDLE).read_text() != ca
    child = runner.spawn("x", prog="orvai")
    child.expect_exact(f"{runner.bin_dir}/orvai|{runner.appdata}|unset|unset|x")
    child.sendeof()
    child.expect_exact("err")
    with pytest.raises(TimeoutError):
        harness.Orvshell("/bin/sleep", tmp_path / "sleep")("5", timeout=0.3)
