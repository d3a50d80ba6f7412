# SPDX-License-Identifier: Apache-2.0
# WebSocketClient over loopback, driven through the ws_probe program: whole messages, time-outs
# that keep the connection, pings, closes and resets, TLS verification and connection failures.
import base64
import hashlib
import os
import re
import select
import socket
import subprocess
import threading
import time
from pathlib import Path

import harness
import pytest
from simulator import _frame, reply, ws

REPO = Path(__file__).resolve().parents[2]
PROBE = Path(os.environ.get("ORV_PROBE_DIR", REPO / "build")) / "ws_probe"

OUTPUT = {"type": "output", "data": "line 1\n"}
OUTPUT_TEXT = '{"type":"output","data":"line 1\\n"}'
BIG = "x" * (20 << 20)  # beyond the 16 MiB that WebSocket libraries often accept by default


def shown(payload, kind="text"):
    """The probe's line for a message: payloads above 4096 bytes are shown as a digest."""
    data = payload.encode() if isinstance(payload, str) else payload
    if len(data) > 4096:
        return f"0 {kind} {len(data)} sha256:{hashlib.sha256(data).hexdigest()}"
    text = "".join(chr(b) if 0x20 <= b <= 0x7E and b not in b'"\\' else f"\\x{b:02x}" for b in data)
    return f'0 {kind} {len(data)} "{text}"'


class Probe:
    """A running ws_probe: one command line in, one answer line out, each within a time-out."""

    def __init__(self, url, *flags, env=None):
        self.proc = subprocess.Popen([str(PROBE), *flags, url], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env if env is not None else harness.clean_env())
        self.pending = b""

    def line(self, timeout=20):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise TimeoutError(f"no answer from ws_probe within {timeout}s")
            chunk = os.read(self.proc.stdout.fileno(), 1 << 20)
            if not chunk:
                raise EOFError(f"ws_probe ended with {self.proc.wait(10)}: {self.proc.stderr.read().decode()}")
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode()

    def ask(self, command, timeout=20):
        self.proc.stdin.write(command.encode() + b"\n")
        self.proc.stdin.flush()
        return self.line(timeout)

    def finish(self):
        """Ends the probe through end of input; its exit code and standard error."""
        self.proc.stdin.close()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)
        return self.proc.returncode, self.proc.stderr.read().decode(errors="replace")


@pytest.fixture
def probe():
    """Starts ws_probe; at the end of the test each must exit by itself with 0 when it connected,
    else 1 (a crash or a sanitizer report shows here)."""
    started = []

    def start(url, *flags, env=None, connected=True):
        """connected: the probe must connect; else the test reads the failure line itself."""
        p = Probe(url, *flags, env=env)
        started.append((p, 0 if connected else 1))
        if connected:
            assert p.line() == "connected"
        return p

    yield start
    for p, expected in started:
        code, errors = p.finish()
        assert code == expected, errors


@pytest.fixture(scope="module", autouse=True)
def probe_built():
    if not PROBE.exists():
        pytest.fail(f"{PROBE} is missing: build the ws_probe target or set ORV_PROBE_DIR")


def trusting(ca_file=None):
    """The environment of a probe that trusts the system store, plus ca_file when given."""
    return harness.clean_env({"SSL_CERT_FILE": ca_file} if ca_file else None)


class RawServer:
    """A one-connection WebSocket server written by hand, for what a script cannot time: a
    frame cut in two, a peer that never answers, a plain TCP hang-up. `behaviour(conn, server)`
    runs after the handshake; `server.go` and `server.stop` are events it may wait for."""

    GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

    def __init__(self, behaviour):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.listener.settimeout(20)
        self.url = f"http://127.0.0.1:{self.listener.getsockname()[1]}/raw"
        self.go, self.stop, self.done = threading.Event(), threading.Event(), threading.Event()
        self.thread = threading.Thread(target=self._serve, args=(behaviour,), daemon=True)
        self.thread.start()

    def _serve(self, behaviour):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        with conn:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                request += chunk
            key = re.search(rb"(?i)sec-websocket-key: *(\S+)", request).group(1)
            accept = base64.b64encode(hashlib.sha1(key + self.GUID).digest())
            conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
            behaviour(conn, self)
        self.done.set()

    def close(self):
        self.stop.set()
        self.go.set()
        self.listener.close()
        self.thread.join(25)


@pytest.fixture
def raw_server():
    servers = []

    def start(behaviour):
        servers.append(RawServer(behaviour))
        return servers[-1]

    yield start
    for s in servers:
        s.close()


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- messages as the server sends them ----------------------------------------------------------

class Starts(str):
    """An expected line of which only the beginning is fixed (error texts from the system)."""


MESSAGE_CASES = {
    "one text message": ([ws.json(OUTPUT)], [shown(OUTPUT_TEXT)], []),
    "fragments with pings between": (
        [ws.fragments(['{"type":"res', 'ult","da', 'ta":[1,2]}'], ping_between=True), ws.json(OUTPUT)],
        [shown('{"type":"result","data":[1,2]}'), shown(OUTPUT_TEXT)], [b"", b""]),
    "ping before a message": ([ws.ping(b"are you there"), ws.json(OUTPUT)], [shown(OUTPUT_TEXT)], [b"are you there"]),
    "empty message, then the next": ([ws.text(""), ws.json(OUTPUT)], [shown(""), shown(OUTPUT_TEXT)], []),
    "binary message": ([ws.binary(b"\x00\xff\n")], [shown(b"\x00\xff\n", "binary")], []),
    "20 MiB message, then a small one": ([ws.text(BIG), ws.json(OUTPUT)], [shown(BIG), shown(OUTPUT_TEXT)], []),
    "closed mid-stream": (
        [ws.json(OUTPUT), ws.close(1000, "bye")],
        [shown(OUTPUT_TEXT), Starts("2 connection closed by the server"), Starts("2 connection closed by the server")],
        []),
    "reset mid-stream": ([ws.json(OUTPUT), ws.drop()], [shown(OUTPUT_TEXT), Starts("2 connection lost: "),
                                                        Starts("2 connection lost: ")], []),
}


@pytest.mark.parametrize("steps, lines, pongs", MESSAGE_CASES.values(), ids=MESSAGE_CASES.keys())
def test_messages(sim, probe, steps, lines, pongs):
    path = sim.ws_script(None, steps)
    p = probe(sim.url + path)
    for expected in lines:
        answer = p.ask("read 10000")
        assert answer.startswith(expected) if isinstance(expected, Starts) else answer == expected
    if pongs:
        sim.wait_for_ws(path, kinds=("pong",), count=len(pongs))
    assert [e.data for e in sim.ws_events(path, kinds=("pong",))] == pongs


# ---- time-outs keep the connection and the message in progress --------------------------------

def test_quiet_reads_time_out_and_the_connection_stays(sim, probe):
    path = sim.ws_script(None, [ws.receive(10000), ws.json(OUTPUT)])
    p = probe(sim.url + path)
    assert [p.ask("read 250") for _ in range(3)] == ["1", "1", "1"]
    # Sent while a read is still pending from the time-outs.
    assert p.ask("send go") == "sent"
    assert p.ask("read 10000") == shown(OUTPUT_TEXT)


def test_time_out_in_the_middle_of_a_frame_loses_nothing(raw_server, probe):
    payload = bytes(range(256)) * 256
    frame = _frame(0x2, payload)

    def split_frame(conn, server):
        conn.sendall(frame[: len(frame) // 2])
        server.go.wait(20)
        conn.sendall(frame[len(frame) // 2:])
        server.stop.wait(20)

    server = raw_server(split_frame)
    p = probe(server.url)
    assert [p.ask("read 250"), p.ask("read 250")] == ["1", "1"]
    server.go.set()
    assert p.ask("read 10000") == shown(payload, "binary")


# ---- keep-alive pings ---------------------------------------------------------------------------

def client_frames(conn, until, on_frame):
    """Reads the client's (masked) frames until the monotonic time `until`, handing each opcode
    and payload to on_frame."""
    pending = b""
    while time.monotonic() < until:
        if select.select([conn], [], [], max(0.0, min(0.05, until - time.monotonic())))[0]:
            chunk = conn.recv(65536)
            if not chunk:
                return
            pending += chunk
        while len(pending) >= 6:
            opcode, length, start = pending[0] & 0x0F, pending[1] & 0x7F, 2
            if length == 126:
                length, start = int.from_bytes(pending[2:4], "big"), 4
            if len(pending) < start + 4 + length:
                break
            mask = pending[start:start + 4]
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(pending[start + 4:start + 4 + length]))
            pending = pending[start + 4 + length:]
            on_frame(opcode, payload)


PING_CASES = {
    # (answer pings with pongs, send the message in pieces from the start, expected answer)
    "pongs keep a quiet stream alive": (True, False, shown("late")),
    "a message arriving slowly keeps it alive": (False, True, shown("late " * 40)),
    "silence without an answer ends it": (False, None, "2 connection lost: The socket was closed due to a timeout"),
}


@pytest.mark.parametrize("answer, pieces, expected", PING_CASES.values(), ids=PING_CASES.keys())
def test_pings_after_silence(raw_server, probe, answer, pieces, expected):
    """Pings go out after 200 ms of silence; 400 ms without any sign of life (a pong, any piece
    of a message) ends the connection."""
    pings = []

    def behaviour(conn, server):
        started = time.monotonic()

        def on_frame(opcode, payload):
            if opcode != 0x9:
                return
            pings.append(time.monotonic() - started)
            if answer:
                conn.sendall(_frame(0xA, payload))

        if pieces is None:
            client_frames(conn, started + 1.5, on_frame)
        elif pieces:
            frame = _frame(0x1, ("late " * 40).encode())
            for i in range(8):
                conn.sendall(frame[i * len(frame) // 8:(i + 1) * len(frame) // 8])
                client_frames(conn, time.monotonic() + 0.15, on_frame)
        else:
            client_frames(conn, started + 1.2, on_frame)
            conn.sendall(_frame(0x1, b"late"))
        server.stop.wait(20)

    server = raw_server(behaviour)
    p = probe(server.url, "--ping-after", "200")
    started = time.monotonic()
    assert p.ask("read 5000") == expected
    elapsed = time.monotonic() - started
    if answer:
        assert len(pings) >= 3 and pings[0] >= 0.15, pings
    if pieces is None:
        assert 0.35 < elapsed < 2 and len(pings) == 1, (elapsed, pings)


# ---- what the client sends ----------------------------------------------------------------------

def test_handshake_sent_text_and_close(sim, probe):
    path = sim.ws_script(None, [ws.receive(10000), ws.json({"type": "ready"})])
    command = '{"type":"command","command":"show sessions Zürich"}'
    p = probe(f"{sim.url}{path}?session=7")
    assert p.ask("send " + command) == "sent"
    assert p.ask("read 10000") == shown('{"type":"ready"}')
    assert p.ask("disconnect") == "disconnected"
    assert sim.wait_for_ws(path, kinds=("close",)).close_code == 1000
    assert [e.data for e in sim.ws_events(path)] == [command]
    (handshake,) = [r for r in sim.requests("GET") if r.url_path == path]
    assert handshake.path == f"{path}?session=7"
    assert handshake.headers["User-Agent"] == "Orvane Shell/7.0.5"
    assert handshake.headers["Host"] == f"127.0.0.1:{sim.port}"


def test_disconnect_with_a_read_pending_closes_cleanly(sim, probe):
    path = sim.ws_script(None, [])
    p = probe(sim.url + path)
    assert p.ask("read 100") == "1"
    assert p.ask("disconnect", timeout=5) == "disconnected"
    assert sim.wait_for_ws(path, kinds=("close",)).close_code == 1000


def test_disconnect_from_a_silent_peer_is_bounded(raw_server, probe):
    server = raw_server(lambda conn, server: server.stop.wait(20))
    p = probe(server.url)
    assert p.ask("read 100") == "1"
    started = time.monotonic()
    assert p.ask("disconnect", timeout=10) == "disconnected"
    assert time.monotonic() - started < 4


def test_sending_to_a_peer_that_hung_up_fails_without_sigpipe(raw_server, probe):
    server = raw_server(lambda conn, server: None)  # closes the socket right after the handshake
    p = probe(server.url, "--default-sigpipe")
    assert server.done.wait(10)
    answers = [p.ask("send x") for _ in range(5)]
    failed = [a for a in answers if a != "sent"]
    assert failed and all(a.startswith("send failed: ") for a in failed), answers


# ---- TLS --------------------------------------------------------------------------------------

TLS_CASES = {
    "verified, test CA trusted": ("tls_sim", "127.0.0.1", True, True, "connected"),
    "verified by host name": ("tls_sim", "localhost", True, True, "connected"),
    "not verified": ("tls_sim", "127.0.0.1", False, False, "connected"),
    "verified, CA not trusted": ("tls_sim", "127.0.0.1", True, False,
                                 "connect failed: certificate of 127.0.0.1:{port} not accepted: "),
    "certificate for another host name": ("tls_sim_wrong_host", "localhost", True, True,
                                          "connect failed: certificate of localhost:{port} not accepted: hostname mismatch"),
    "certificate for another address": ("tls_sim_wrong_host", "127.0.0.1", True, True,
                                        "connect failed: certificate of 127.0.0.1:{port} not accepted: IP address mismatch"),
    "another host name, not verified": ("tls_sim_wrong_host", "localhost", False, False, "connected"),
}


@pytest.mark.parametrize("server, host, verify, trust, first_line", TLS_CASES.values(), ids=TLS_CASES.keys())
def test_tls(request, probe, server, host, verify, trust, first_line):
    sim = request.getfixturevalue(server)
    path = sim.ws_script(None, [ws.json(OUTPUT)])
    flags = ["--verify"] if verify else []
    connects = first_line == "connected"
    p = probe(f"https://{host}:{sim.port}{path}", *flags, env=trusting(sim.ca_file if trust else None),
              connected=connects)
    if connects:
        assert p.ask("read 10000") == shown(OUTPUT_TEXT)
        assert p.ask("disconnect") == "disconnected"
        assert sim.wait_for_ws(path, kinds=("close",)).close_code == 1000
    else:
        assert p.line().startswith(first_line.format(port=sim.port))


@pytest.mark.parametrize("variable", ["CURL_CA_BUNDLE", "SSL_CERT_FILE"])
def test_extra_ca_bundle_adds_to_the_system_store(tls_sim, probe, variable):
    # A company CA named in the environment is trusted for WebSocket connections as for HTTP.
    env = {**trusting(), variable: str(tls_sim.ca_file)}
    path = tls_sim.ws_script(None, [ws.json(OUTPUT)])
    p = probe(f"https://127.0.0.1:{tls_sim.port}{path}", "--verify", env=env)
    assert p.ask("read 10000") == shown(OUTPUT_TEXT)
    assert p.ask("disconnect") == "disconnected"


# ---- connection failures ----------------------------------------------------------------------

def test_connection_refused(probe):
    port = closed_port()
    p = probe(f"http://127.0.0.1:{port}/v1/ws", connected=False)
    assert p.line() == f"connect failed: cannot connect to 127.0.0.1:{port}: Connection refused"


def test_upgrade_refused_by_the_server(sim, probe):
    sim.override("GET", "/v1/ws/forbidden", reply.json(403, {"reason": "Access denied"}))
    p = probe(sim.url + "/v1/ws/forbidden", connected=False)
    assert p.line() == f"connect failed: WebSocket upgrade refused by 127.0.0.1:{sim.port} with HTTP status 403"


def test_connect_time_out_against_a_listener_that_never_answers(probe):
    with socket.create_server(("127.0.0.1", 0)) as listener:  # the kernel accepts; nobody answers
        port = listener.getsockname()[1]
        started = time.monotonic()
        p = probe(f"http://127.0.0.1:{port}/v1/ws", "--timeout", "500", connected=False)
        assert p.line(timeout=10) == f"connect failed: connecting to 127.0.0.1:{port} timed out"
        assert 0.4 < time.monotonic() - started < 4
