# SPDX-License-Identifier: Apache-2.0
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


# ---- shaped object trees ----------------------------------------------------------------
def test_object_tree_shapes(sim):
    token = login(sim)
    top = sim.objects.build(0, depth=2, fanout=3, name="t{path}", statuses=(4, 0))
    assert [o["name"] for o in top[:4]] == ["t1", "t1.1", "t1.2", "t1.3"]
    assert (top[0]["class"], top[1]["class"], top[0]["status"], top[1]["status"]) == ("Container", "Node", 4, 0)
    status, kids = call(sim, "GET", f"/v1/objects?parent={top[0]['id']}", token=token)
    assert [k["name"] for k in kids] == ["t1.3", "t1.2", "t1.1"]

    sim.objects.hide(top[1]["id"])
    sim.objects.deny(top[2]["id"])
    assert call(sim, "GET", f"/v1/objects/{top[1]['id']}", token=token)[0] == 404
    assert call(sim, "GET", f"/v1/objects?parent={top[2]['id']}", token=token)[0] == 403
    assert len(call(sim, "GET", f"/v1/objects?parent={top[0]['id']}", token=token)[1]) == 3  # still listed

    chain = sim.objects.chain(70)
    assert call(sim, "GET", f"/v1/objects/{chain[-1]['id']}", token=token)[1]["parents"] == [chain[-2]["id"]]
    a, b = sim.objects.add("A", "Node"), sim.objects.add("B", "Node")
    sim.objects.set_parents(a["id"], [b["id"]])
    sim.objects.set_parents(b["id"], [a["id"], "7", 7.5, None])
    assert call(sim, "GET", f"/v1/objects?parent={a['id']}", token=token)[1][0]["parents"] == [a["id"], "7", 7.5, None]

    odd = sim.objects.add("odd parent", "Container")
    sim.objects.add_raw({"id": "0x1A", "name": "hex"}, parent=odd["id"], id=26)
    sim.objects.add_raw(17, parent=odd["id"])
    sim.objects.add("real", "Node", [odd["id"]])
    assert call(sim, "GET", f"/v1/objects?parent={odd['id']}", token=token)[1][1:] == [{"id": "0x1A", "name": "hex"}, 17]
    assert call(sim, "GET", "/v1/objects/26", token=token)[1] == {"id": "0x1A", "name": "hex"}


def test_bulk_children(sim):
    token = login(sim)
    lab = sim.objects.find("Lab")[0]
    ids = sim.objects.bulk(lab["id"], 100_000, statuses=(0, 3))
    status, kids = call(sim, "GET", f"/v1/objects?parent={lab['id']}", token=token)
    assert status == 200 and len(kids) == 100_006
    ordered = [k["id"] for k in kids]
    assert ordered == sorted(ordered, reverse=True)
    assert kids[0] == {"id": ids[-1], "name": "host-100000", "class": "Node", "status": 3, "parents": [lab["id"]]}
    assert call(sim, "GET", f"/v1/objects/{ids[0]}", token=token)[1]["name"] == "host-000001"
    assert [o["id"] for o in call(sim, "POST", "/v1/objects/search", {"name": "HOST-09999"}, token=token)[1]] == \
        list(ids[99_989:99_999])


# ---- scripts ----------------------------------------------------------------------------
def ws_url(sim, path):
    return sim.url.replace("http", "ws", 1) + path


async def _stream(url, send_after=None, text='{"type":"stop"}', timeout=10):
    """Reads a stream to its end (closed, or `timeout` seconds of silence); sends `text`
    once after `send_after` messages. Returns the texts received."""
    got = []
    async with aiohttp.ClientSession() as session:
        async with session.ws_connect(url, timeout=10) as conn:
            while True:
                if send_after is not None and len(got) == send_after:
                    await conn.send_str(text)
                try:
                    msg = await asyncio.wait_for(conn.receive(), timeout)
                except asyncio.TimeoutError:
                    break
                if msg.type != aiohttp.WSMsgType.TEXT:
                    break
                got.append(json.loads(msg.data))
                if got[-1].get("type") in ("completed", "stopped", "error"):
                    break
    return got


def test_script_builtins(sim):
    token = login(sim)
    node = sim.objects.find("zrh-core-01")[0]
    run = lambda code, where="/v1", params=(): call(sim, "POST", f"{where}/execute-script",
                                                 {"script": code, "stream": True, "parameters": list(params)}, token=token)
    assert run("return (1 + 2) * 7 .. \"!\";") == (200, {"result": "21!"})
    assert run("x = 7;\ny = x / 2;\nreturn y * -x % 5;") == (200, {"result": -1})
    assert run("return ($node.name);", f"/v1/objects/{node['id']}") == (200, {"result": "zrh-core-01"})
    assert run("return;") == (200, {"result": None})
    assert run("x = 1;\n\nreturn (1 +;") == (400, {"reason": "Script compilation failed", "diagnostic": {
        "message": "syntax error, unexpected ';'", "lineNumber": 3}})
    assert run("return ($object.name);")[1]["diagnostic"] == {"message": "Invalid operation with NULL object",
                                                              "lineNumber": 1}
    assert run("return 1;", "/v1/objects/999999") == (404, {"reason": "Invalid object identifier"})
    sim.objects.deny(node["id"])
    assert run("return 1;", f"/v1/objects/{node['id']}") == (403, {"reason": "Access denied"})
    sim.objects.denied.clear()
    assert run("return 1;", "/v1/objects/1")[0] == 200

    import routes_scripts
    status, body = run(routes_scripts.ALIAS_INTERFACES, f"/v1/objects/{node['id']}", ["ignored"])
    assert asyncio.run(_stream(ws_url(sim, body["wsUrl"]))) == [
        {"type": "output", "data": "1  Up  lo\n"}, {"type": "output", "data": "2  Up  eth0\n"},
        {"type": "output", "data": "3  Up  eth1\n"}, {"type": "output", "data": "4  Down  eth2\n"},
        {"type": "completed"}]
    _, body = run(routes_scripts.ALIAS_INFO)
    assert asyncio.run(_stream(ws_url(sim, body["wsUrl"]))) == [{"type": "output", "data": "No current object\n"},
                                                                {"type": "completed"}]
    # The slow loop stops when asked.
    _, body = run("for (i = 1; i <= 100; i++) { println(i); sleep(200); }")
    got = asyncio.run(_stream(ws_url(sim, body["wsUrl"]), send_after=2))
    assert got[:2] == [{"type": "output", "data": "1\n"}, {"type": "output", "data": "2\n"}]
    assert got[-1] == {"type": "stopped"} and len(got) <= 4
    assert [e.data for e in sim.scripts.received()] == ['{"type":"stop"}']
    assert sim.scripts.requests()[0].json == {"script": "return (1 + 2) * 7 .. \"!\";", "stream": True, "parameters": []}


def test_scripted_script_outcomes(sim):
    from routes_scripts import script
    token = login(sim)
    run = lambda code, where="/v1": call(sim, "POST", f"{where}/execute-script",
                                      {"script": code, "stream": True, "parameters": ["a", "b"]}, token=token)
    rule = sim.scripts.on("go", script.result(42), script.refuse(404), reply.default())
    sim.scripts.on(re.compile("fail"), script.refuse(403, "Access denied", "no right", line=3))
    sim.scripts.on("at 5", script.result("five"), object_id=5)
    assert run("go") == (200, {"result": 42})
    assert run("go") == (404, {})
    assert run("go") == (200, {"result": None})  # built-in: an unset variable
    assert rule.hits == 3
    assert run("please fail") == (403, {"reason": "Access denied", "diagnostic": {"message": "no right", "lineNumber": 3}})
    assert run("at 5", "/v1/objects/5") == (200, {"result": "five"})
    assert run("at 5")[0] == 400  # at the root the rule does not apply

    sim.scripts.on("stream", script.stream([script.output("x"), ws.sleep_ms(5000), script.completed()],
                                           on_stop=[script.output("bye\n"), script.stopped()]))
    sim.scripts.on("stubborn", script.stream([script.output("x"), ws.sleep_ms(300), script.value([1]),
                                              script.error("boom", "bad thing", 7)], ignore_stop=True))
    sim.scripts.on("odd", lambda c: script.stream([ws.text("[1]"), ws.text("nope"), script.error(None, type="weird"),
                                                   script.output(" ".join(c.parameters)), ws.drop()]))
    assert asyncio.run(_stream(ws_url(sim, run("stream")[1]["wsUrl"]), send_after=1)) == [
        {"type": "output", "data": "x"}, {"type": "output", "data": "bye\n"}, {"type": "stopped"}]
    assert asyncio.run(_stream(ws_url(sim, run("stubborn")[1]["wsUrl"]), send_after=1)) == [
        {"type": "output", "data": "x"}, {"type": "result", "data": [1]},
        {"type": "error", "message": "boom", "diagnostic": {"message": "bad thing", "lineNumber": 7}}]

    async def raw(url):
        async with aiohttp.ClientSession() as session:
            async with session.ws_connect(url) as conn:
                return [m.data async for m in conn]
    assert asyncio.run(raw(ws_url(sim, run("odd")[1]["wsUrl"]))) == ["[1]", "nope", '{"type":"weird"}', '{"type":"output","data":"a b"}']
    assert len([e for e in sim.scripts.received() if e.json == {"type": "stop"}]) == 2


# ---- server console ---------------------------------------------------------------------
async def _console(url, commands, timeout=10):
    """Sends each command after a "ready"; returns all messages and the close code."""
    got, pending = [], list(commands)
    async with aiohttp.ClientSession() as session:
        async with session.ws_connect(url, timeout=10) as conn:
            while True:
                try:
                    msg = await asyncio.wait_for(conn.receive(), timeout)
                except asyncio.TimeoutError:
                    break
                if msg.type != aiohttp.WSMsgType.TEXT:
                    break
                got.append(json.loads(msg.data))
                if got[-1]["type"] == "ready":
                    if not pending:
                        break
                    await conn.send_str(json.dumps({"type": "command", "command": pending.pop(0)}))
    return got, conn.close_code


def test_console(sim):
    from routes_console import console
    token = login(sim)
    assert call(sim, "POST", "/v1/server-console/execute", {"command": "debug 3"}, token=token) == \
        (200, {"output": "Debug level set to 3\n"})
    assert call(sim, "POST", "/v1/server-console/execute", {"command": "frobnicate"}, token=token) == \
        (400, {"reason": "Unknown command \"frobnicate\""})
    status, body = call(sim, "POST", "/v1/server-console/session", token=token)
    sim.console.on("twice", console.output("a\n"), console.output("b\n"))
    sim.console.on(re.compile("^bad"), console.error(None))
    got, _ = asyncio.run(_console(ws_url(sim, body["wsUrl"]), ["debug", "twice", "bad x", "nonsense", "down"]))
    assert got == [{"type": "ready"},
                   {"type": "output", "data": "Debug level is 3\n"}, {"type": "ready"},
                   {"type": "output", "data": "a\n"}, {"type": "output", "data": "b\n"}, {"type": "ready"},
                   {"type": "error"}, {"type": "ready"},
                   {"type": "error", "message": "Unknown command \"nonsense\""}, {"type": "ready"},
                   {"type": "output", "data": "Proceeding with server shutdown\n"},
                   {"type": "closed", "reason": "shutdown"}]
    assert sim.console.commands() == ["debug 3", "frobnicate", "debug", "twice", "bad x", "nonsense", "down"]
    assert sim.console.shutdown_requested

    sim.console.greeting = [console.output("hello")]
    sim.console.on("bye", console.closed("maintenance", close_code=None), ready=False)
    url = ws_url(sim, call(sim, "POST", "/v1/server-console/session", token=token)[1]["wsUrl"])
    assert asyncio.run(_console(url, [], timeout=0.5))[0] == [{"type": "output", "data": "hello"}]
    sim.console.greeting = [console.ready()]
    got, _ = asyncio.run(_console(url, ["bye"], timeout=0.5))
    assert got == [{"type": "ready"}, {"type": "closed", "reason": "maintenance"}]


def test_console_ends_idle_sessions(sim):
    token = login(sim)
    url = ws_url(sim, call(sim, "POST", "/v1/server-console/session", token=token)[1]["wsUrl"])

    async def idle(action, wait_for_close):
        async with aiohttp.ClientSession() as session:
            async with session.ws_connect(url) as conn:
                assert json.loads((await conn.receive()).data) == {"type": "ready"}
                action()
                msg = await asyncio.wait_for(conn.receive(), wait_for_close)
                return msg.type, conn.close_code
    assert asyncio.run(idle(sim.console.drop_sessions, 5)) == (aiohttp.WSMsgType.CLOSE, 1001)
    kind, _ = asyncio.run(idle(lambda: sim.console.drop_sessions(how="drop"), 5))
    assert kind in (aiohttp.WSMsgType.CLOSED, aiohttp.WSMsgType.ERROR)
    sim.console.idle_timeout = 0.2
    assert asyncio.run(idle(lambda: None, 5)) == (aiohttp.WSMsgType.CLOSE, 1001)


# ---- AI chat ----------------------------------------------------------------------------
def poll(sim, token, chat_id, until=("completed", "error", "idle"), limit=20):
    seen = []
    for _ in range(limit):
        seen.append(call(sim, "GET", f"/v1/ai/chat/{chat_id}/status", token=token)[1])
        if seen[-1]["status"] in until or "pendingQuestion" in seen[-1]:
            break
    return seen


def test_chat_scripted(sim):
    from routes_chat import chat
    token = login(sim)
    assert call(sim, "POST", "/v1/ai/chat", {"objectId": 1234}, token=token) == (200, {"chatId": 1})
    send = lambda text: call(sim, "POST", "/v1/ai/chat/1/message", {"message": text}, token=token)
    question = chat.choice("0x10", "Pick one", ["a", 5, "b", None], context="why")
    sim.chat.on("now", chat.answer("**done**"))
    sim.chat.on("slow", chat.working(chat.processing(), chat.processing("find_objects", question),
                                     lambda state: chat.completed(f"answers: {len(state.answers)}")))
    sim.chat.on("broken", chat.working(chat.failed("model overloaded")), reply.json(500, {"reason": "down"}))
    assert send("now") == (200, {"response": "**done**"})
    assert send("slow") == (202, {})
    assert poll(sim, token, 1) == [{"status": "processing"}, {"status": "processing", "currentFunction": "find_objects",
                                   "pendingQuestion": {"id": "0x10", "type": "multipleChoice", "text": "Pick one",
                                                       "options": ["a", 5, "b", None], "context": "why"}}]
    answer = {"questionId": 16, "positive": True, "selectedOption": 1}
    assert call(sim, "POST", "/v1/ai/chat/1/answer", answer, token=token) == (200, {})
    assert poll(sim, token, 1) == [{"status": "completed", "response": "answers: 1"}]
    assert send("broken") == (202, {})
    assert poll(sim, token, 1) == [{"status": "error", "errorMessage": "model overloaded"}]
    assert send("broken") == (500, {"reason": "down"})
    assert poll(sim, token, 1) == [{"status": "idle"}]
    assert sim.chat.answers() == [answer]
    assert call(sim, "POST", "/v1/ai/chat/1/answer", {"questionId": 1, "positive": "yes", "selectedOption": -1},
                token=token)[0] == 400
    assert call(sim, "POST", "/v1/ai/chat/1/clear", token=token) == (200, {})
    assert call(sim, "DELETE", "/v1/ai/chat/1", token=token) == (200, {})
    assert send("now") == (404, {"reason": "Invalid chat identifier"})
    assert [m["message"] for m in sim.chat.chats[1].messages] == []  # cleared before the deletion
    assert sim.chat.chats[1].created == {"objectId": 1234}


@pytest.mark.parametrize("text, answer, expected", [
    ("status please", None, "| Status | Nodes |"),
    ("please confirm", {"positive": True, "selectedOption": -1}, "is now in maintenance mode"),
    ("please confirm", {"positive": False, "selectedOption": -1}, "left everything as it was"),
    ("choose a site", {"positive": True, "selectedOption": 1}, "## London Office"),
    ("choose a site", {"positive": False, "selectedOption": -1}, "No site selected"),
])
def test_chat_demo_assistant(sim, text, answer, expected):
    token = login(sim)
    chat_id = call(sim, "POST", "/v1/ai/chat", {}, token=token)[1]["chatId"]
    assert call(sim, "POST", f"/v1/ai/chat/{chat_id}/message", {"message": text}, token=token)[0] == 202
    seen = poll(sim, token, chat_id)
    if answer is not None:
        question = seen[-1]["pendingQuestion"]
        assert question["type"] == ("confirmation" if "confirm" in text else "multipleChoice")
        call(sim, "POST", f"/v1/ai/chat/{chat_id}/answer", {"questionId": question["id"], **answer}, token=token)
        seen += poll(sim, token, chat_id)
    assert seen[-1]["status"] == "completed" and expected in seen[-1]["response"]
    assert "```" in seen[-1]["response"] or answer and not answer["positive"]
    assert any(s.get("currentFunction") for s in seen)
