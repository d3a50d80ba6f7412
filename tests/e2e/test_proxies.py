# SPDX-License-Identifier: Apache-2.0
# The client in real deployments: behind nginx (TLS ended there, a path prefix, WebSocket
# upgrades passed on, a short idle time-out) and through tinyproxy as a company forward proxy.
# Both run on 127.0.0.1 with free ports and their own files in the test's temporary folder.
import io
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import harness
import pexpect
import pytest
from routes_chat import chat
from routes_scripts import script
from simulator import DEFAULT_PASSWORD, DEFAULT_USER, ws

REPO = Path(__file__).resolve().parents[2]
PROBE_DIR = Path(os.environ.get("ORV_PROBE_DIR", REPO / "build"))
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
SIGN_IN = ("-u", DEFAULT_USER, "-p", DEFAULT_PASSWORD)
LOGIN = ["login", DEFAULT_USER, DEFAULT_PASSWORD]
PROXY_VARIABLES = ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                   "no_proxy", "NO_PROXY")
# nginx cuts an upgraded connection after this much silence from the server.
NGINX_READ_TIMEOUT_S = 3


def find_binary(name):
    return shutil.which(name) or next((p for p in (f"/usr/sbin/{name}", f"/usr/bin/{name}") if os.access(p, os.X_OK)),
                                      None)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def proxy_env(**variables):
    """The allow-listed environment (no proxy variable) with the given ones set."""
    return harness.clean_env(variables)


def orvshell_env(**variables):
    """The same as extra variables of the orvshell fixture (None removes one)."""
    extra = {k: None for k in PROXY_VARIABLES}
    extra.update(variables)
    return extra


class Daemon:
    """A server program in the foreground, ready once its port accepts connections."""

    def __init__(self, argv, port, folder, name):
        self.port = port
        self.output = open(folder / f"{name}.out", "wb")
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=self.output, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 15
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError(f"{name} ended with {self.proc.returncode}: {(folder / f'{name}.out').read_text()}")
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise TimeoutError(f"{name} did not listen on {port} within 15 s")
                time.sleep(0.05)

    def stop(self, sig=signal.SIGTERM):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self.output.close()


@pytest.fixture
def daemons():
    started = []
    yield started
    for daemon in started:
        daemon.stop()


@pytest.fixture
def nginx(tmp_path, tls_certs, sim, daemons):
    """nginx on https://127.0.0.1:PORT/monitor in front of the plain simulator."""
    binary = find_binary("nginx")
    if not binary:
        pytest.skip("nginx is not installed (scripts/bootstrap installs it)")
    folder = tmp_path / "nginx"
    folder.mkdir()
    port = free_port()
    # As root the workers would run as nobody, who cannot enter the test's private folder.
    user = "user root root;" if os.geteuid() == 0 else ""
    (folder / "nginx.conf").write_text(f"""
{user}
daemon off;
worker_processes 1;
pid {folder}/nginx.pid;
error_log {folder}/error.log info;
events {{ worker_connections 64; }}
http {{
  access_log {folder}/access.log;
  client_body_temp_path {folder}/body;
  proxy_temp_path {folder}/proxy;
  fastcgi_temp_path {folder}/fastcgi;
  uwsgi_temp_path {folder}/uwsgi;
  scgi_temp_path {folder}/scgi;
  map $http_upgrade $connection_upgrade {{ default upgrade; '' close; }}
  server {{
    listen 127.0.0.1:{port} ssl;
    ssl_certificate {tls_certs.cert_file};
    ssl_certificate_key {tls_certs.key_file};
    location /monitor/ {{
      proxy_pass http://127.0.0.1:{sim.port}/;
      proxy_http_version 1.1;
      proxy_set_header Upgrade $http_upgrade;
      proxy_set_header Connection $connection_upgrade;
      proxy_read_timeout {NGINX_READ_TIMEOUT_S}s;
    }}
  }}
}}
""")
    daemon = Daemon([binary, "-p", str(folder), "-c", str(folder / "nginx.conf"), "-e", str(folder / "error.log")],
                    port, folder, "nginx")
    daemons.append(daemon)
    daemon.url = f"https://127.0.0.1:{port}/monitor"
    daemon.ca_file = tls_certs.ca_file
    daemon.error_log = folder / "error.log"
    return daemon


@pytest.fixture
def tinyproxy(tmp_path, daemons):
    """Starts tinyproxy on 127.0.0.1: tinyproxy(user=..., password=..., connect_port=...)
    returns it with .address ("127.0.0.1:PORT"), .url(credentials) and .log()."""
    binary = find_binary("tinyproxy")
    if not binary:
        pytest.skip("tinyproxy is not installed (scripts/bootstrap installs it)")

    def start(user=None, password=None, connect_port=None):
        folder = tmp_path / f"tinyproxy-{len(daemons)}"
        folder.mkdir()
        port = free_port()
        lines = [f"Port {port}", "Listen 127.0.0.1", "Timeout 600", f'LogFile "{folder}/tinyproxy.log"',
                 "LogLevel Connect", f'PidFile "{folder}/tinyproxy.pid"', "MaxClients 20", "Allow 127.0.0.1"]
        if user:
            lines.append(f"BasicAuth {user} {password}")
        if connect_port:
            lines.append(f"ConnectPort {connect_port}")  # CONNECT to any other port: 403
        (folder / "tinyproxy.conf").write_text("\n".join(lines) + "\n")
        daemon = Daemon([binary, "-d", "-c", str(folder / "tinyproxy.conf")], port, folder, "tinyproxy")
        daemons.append(daemon)
        daemon.address = f"127.0.0.1:{port}"
        daemon.url = lambda credentials="": f"http://{credentials + '@' if credentials else ''}127.0.0.1:{port}"
        daemon.log = lambda: (folder / "tinyproxy.log").read_text(errors="replace")
        return daemon

    return start



def api_probe(server, ops, env, trust=None, flags=()):
    """Runs api_probe with one JSON operation a line; its JSON result lines."""
    command = [str(PROBE_DIR / "api_probe"), *flags, server]
    if trust:
        command = ["unshare", "--mount", "sh", "-c", f'mount --bind "$0" {CA_BUNDLE} && exec "$@"', trust, *command]
    stdin = "".join(json.dumps(op) + "\n" for op in ops).encode()
    proc = subprocess.run(command, input=stdin, capture_output=True, timeout=90, env=env)
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")
    return [json.loads(line) for line in proc.stdout.decode().splitlines()]


class WsProbe:
    """ws_probe: one command line in, one answer line out, each within a time-out."""

    def __init__(self, url, *flags, env):
        self.proc = subprocess.Popen([str(PROBE_DIR / "ws_probe"), *flags, url], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.pending = b""

    def line(self, timeout=30):
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.proc.stdout], [], [], left)[0]:
                raise TimeoutError(f"no answer from ws_probe within {timeout}s")
            chunk = os.read(self.proc.stdout.fileno(), 1 << 16)
            if not chunk:
                raise EOFError(f"ws_probe ended: {self.proc.stderr.read().decode(errors='replace')}")
            self.pending += chunk
        line, _, self.pending = self.pending.partition(b"\n")
        return line.decode()

    def ask(self, command, timeout=30):
        self.proc.stdin.write(command.encode() + b"\n")
        self.proc.stdin.flush()
        return self.line(timeout)

    def finish(self):
        """Ends the probe through end of input; its exit code."""
        self.proc.stdin.close()
        return self.proc.wait(10)


@pytest.fixture
def ws_probe():
    started = []

    def start(url, *flags, env):
        started.append(WsProbe(url, *flags, env=env))
        return started[-1]

    yield start
    for p in started:
        if p.proc.poll() is None:
            p.proc.kill()
        p.proc.wait(10)


def shown(text):
    """ws_probe's line for a text message."""
    quoted = "".join(c if 0x20 <= ord(c) <= 0x7E and c not in '"\\' else f"\\x{ord(c):02x}" for c in text)
    return f'0 text {len(text.encode())} "{quoted}"'


OUTPUT_A = json.dumps({"type": "output", "data": "a"})
COMPLETED = json.dumps({"type": "completed"})


# ---- behind nginx ------------------------------------------------------------------------

@pytest.mark.parametrize("suffix", ["", "/", "//"])
def test_sign_in_behind_nginx_with_a_path_prefix(nginx, sim, orvshell, can_swap_bundle, suffix):
    r = orvshell("-s", nginx.url + suffix, *SIGN_IN, "-c", "pwd", trust=nginx.ca_file, env=orvshell_env())
    assert (r.returncode, r.out) == (0, "/\n"), r.err
    assert [q.path for q in sim.requests()] == ["/v1/login"]
    # The saved session belongs to the normalized address, prefix included.
    assert list(json.loads(orvshell.sessions_file.read_text())) == [nginx.url]
    again = orvshell("-s", nginx.url, "-c", "pwd", trust=nginx.ca_file, env=orvshell_env())
    assert (again.returncode, again.out) == (0, "/\n"), again.err
    assert [q.path for q in sim.requests()] == ["/v1/login", "/v1/status"]


# nginx refuses a header line of more than 8 KiB: a token beyond that would break every request.
@pytest.mark.parametrize("length, accepted", [(8168, True), (8169, False)], ids=["longest", "one-more"])
def test_only_tokens_that_nginx_passes_are_taken(nginx, sim, orvshell, can_swap_bundle, length, accepted):
    sim.next_login_tokens.append("t" * length)
    r = orvshell("-s", nginx.url, *SIGN_IN, "-c", "ls /Dashboards", trust=nginx.ca_file, env=orvshell_env())
    if accepted:
        assert (r.returncode, r.out) == (0, ""), r.err
        assert [(q.path, len(q.token or "")) for q in sim.requests()] == [
            ("/v1/login", 0), ("/v1/objects", length), ("/v1/objects?parent=4", length)]
    else:
        assert (r.returncode, r.err) == (2, f"Connecting to {nginx.url}...\n"
                                            "Error: Server provided an access token longer than 8168 bytes\n")
        assert not orvshell.sessions_file.exists()


def test_assistant_behind_nginx(nginx, sim, orvshell, can_swap_bundle):
    sim.chat.on("hi", chat.answer("hello there"))
    r = orvshell("-s", nginx.url, *SIGN_IN, "--no-save-session", "hi", prog="orvai", trust=nginx.ca_file,
                 env=orvshell_env())
    assert (r.returncode, r.out) == (0, "\nhello there\n"), r.err
    assert [q.path for q in sim.requests()][:2] == ["/v1/login", "/v1/ai/chat"]


def test_websocket_follows_the_prefix_through_nginx(nginx, sim, can_swap_bundle):
    path = sim.ws_script("/v1/scripts/stream-7", [ws.json({"type": "output", "data": "a"}),
                                                  ws.json({"type": "completed"})])
    ops = [LOGIN, ["ws", path], ["wsread", 10000], ["wsread", 10000]]
    login, opened, first, second = api_probe(nginx.url, ops, proxy_env(), trust=nginx.ca_file)
    assert login["ok"] and opened["ok"], (login, opened)
    assert [first, second] == [{"code": 0, "message": {"type": "output", "data": "a"}},
                               {"code": 0, "message": {"type": "completed"}}]
    [handshake] = sim.requests("GET", path)
    assert handshake.headers["Upgrade"].lower() == "websocket"


@pytest.mark.parametrize("ping_after,survives", [(1000, True), (0, False)], ids=["pings", "no pings"])
def test_quiet_stream_outlives_the_nginx_read_timeout(nginx, sim, ws_probe, ping_after, survives):
    path = sim.ws_script(None, [ws.text(OUTPUT_A), ws.sleep_ms((NGINX_READ_TIMEOUT_S + 2) * 1000),
                                ws.text(COMPLETED)])
    p = ws_probe(nginx.url + path, "--verify", "--ping-after", str(ping_after),
                 env=proxy_env(SSL_CERT_FILE=nginx.ca_file))
    assert p.line() == "connected"
    assert p.ask("read 5000") == shown(OUTPUT_A)
    last = p.ask("read 15000", timeout=30)
    if survives:
        assert last == shown(COMPLETED)
        assert sim.ws_events(path, kinds=("ping",)), "the client sent no ping"
    else:
        assert last.startswith("2 connection lost") or last.startswith("2 connection closed"), last


# ---- through a forward proxy -------------------------------------------------------------

def simulator_behind_proxy(request, kind):
    """The simulator and the proxy variable for it: plain with http_proxy, TLS (by host name,
    so that SNI and name verification are used) with https_proxy."""
    if kind == "ws":
        server = request.getfixturevalue("sim")
        server.address, server.variable, server.trust = server.url, "http_proxy", None
    else:
        request.getfixturevalue("can_swap_bundle")
        server = request.getfixturevalue("tls_sim")
        server.address, server.variable, server.trust = f"https://localhost:{server.port}", "https_proxy", \
            server.ca_file
    return server


@pytest.fixture(params=["ws", "wss"])
def target(request):
    return simulator_behind_proxy(request, request.param)


def test_sign_in_and_streams_through_a_forward_proxy(target, tinyproxy, orvshell):
    proxy = tinyproxy(user="bob", password="s3cret")
    variables = {target.variable: proxy.url("bob:s3cret")}
    r = orvshell("-s", target.address, *SIGN_IN, "--no-save-session", "-c", "pwd", trust=target.trust,
                 env=orvshell_env(**variables))
    assert (r.returncode, r.out) == (0, "/\n"), r.err

    path = target.ws_script(None, [ws.json({"type": "output", "data": "a"}), ws.json({"type": "completed"})])
    ops = [LOGIN, ["ws", path], ["wsread", 10000], ["wsread", 10000]]
    login, opened, *messages = api_probe(target.address, ops, proxy_env(**variables), trust=target.trust)
    assert login["ok"] and opened["ok"], (login, opened)
    assert messages == [{"code": 0, "message": {"type": "output", "data": "a"}},
                        {"code": 0, "message": {"type": "completed"}}]
    # Both the web API (for https) and the stream went through the tunnel.
    tunnels = proxy.log().count(f"CONNECT localhost:{target.port} ") + proxy.log().count(
        f"CONNECT 127.0.0.1:{target.port} ")
    assert tunnels == (3 if target.variable == "https_proxy" else 1), proxy.log()


def refusal(proxy, sim, status):
    return f"connect failed: proxy {proxy.address} refused the connection to 127.0.0.1:{sim.port}: HTTP {status}"


@pytest.mark.parametrize("setup,credentials,expected", [
    (dict(user="bob", password="s3cret"), "", "407 Proxy Authentication Required"
                                              " (no user name and password in the proxy URL)"),
    # tinyproxy answers wrong credentials with 401.
    (dict(user="bob", password="s3cret"), "bob:wr0ng", "401 Unauthorized (user name or password not accepted)"),
    (dict(connect_port=1), "", "403 Access violation"),
], ids=["no credentials", "wrong password", "port not allowed"])
def test_refusing_proxy_is_named_in_the_error(sim, tinyproxy, ws_probe, setup, credentials, expected):
    proxy = tinyproxy(**setup)
    path = sim.ws_script(None, [ws.json({"type": "ready"})])
    p = ws_probe(sim.url + path, env=proxy_env(http_proxy=proxy.url(credentials)))
    assert p.line() == refusal(proxy, sim, expected)
    assert p.finish() == 1
    assert sim.ws_events(path) == []
    # The program's own channel reports it as a connection failure, with the proxy's refusal.
    [opened] = api_probe(sim.url, [["ws", path]], proxy_env(http_proxy=proxy.url(credentials)))
    assert (opened["ok"], opened["connectionFailed"]) == (False, True)
    assert expected in opened["error"]


NO_PROXY_CASES = {
    "host": ("127.0.0.1", "127.0.0.1", True),
    "star": ("127.0.0.1", "*", True),
    "address range in a list": ("127.0.0.1", "example.org, 127.0.0.0/8", True),
    "domain suffix": ("localhost", "example.org,.localhost", True),
    "upper case variable": ("localhost", None, True),
    "other host": ("127.0.0.1", "127.0.0.2", False),
    "unset": ("127.0.0.1", "", False),
    # As libcurl reads the list: brackets and ports are not understood, "/0" is the whole address.
    "brackets": ("127.0.0.1", "[127.0.0.1]", False),
    "port": ("127.0.0.1", "127.0.0.1:80", False),
    "prefix 0": ("127.0.0.1", "127.0.0.0/0", False),
    "prefix beyond 32": ("127.0.0.1", "127.0.0.1/33", False),
    "star in a list": ("127.0.0.1", "example.org,*", False),
}


@pytest.mark.parametrize("host,no_proxy,bypassed", NO_PROXY_CASES.values(), ids=NO_PROXY_CASES.keys())
def test_no_proxy_bypasses_the_proxy_as_libcurl_does(sim, host, no_proxy, bypassed):
    # A proxy that is not there: whatever uses it fails.
    variables = {"http_proxy": f"http://127.0.0.1:{free_port()}"}
    if no_proxy is None:
        variables["NO_PROXY"] = ".localhost"
    elif no_proxy:
        variables["no_proxy"] = no_proxy
    path = sim.ws_script("/v1/ws/direct", [ws.json({"type": "ready"})])
    server = f"http://{host}:{sim.port}"
    login, opened = api_probe(server, [LOGIN, ["ws", path]], proxy_env(**variables))
    assert (login["ok"], opened["ok"]) == (bypassed, bypassed), (login, opened)


def test_proxy_going_away_mid_stream_ends_the_stream(sim, tinyproxy, ws_probe):
    proxy = tinyproxy()
    path = sim.ws_script(None, [ws.text(OUTPUT_A), ws.sleep_ms(60000)])
    p = ws_probe(sim.url + path, env=proxy_env(http_proxy=proxy.url()))
    assert p.line() == "connected"
    assert p.ask("read 5000") == shown(OUTPUT_A)
    proxy.stop(signal.SIGKILL)
    started = time.monotonic()
    line = p.ask("read 20000")
    assert line.startswith("2 connection "), line
    assert time.monotonic() - started < 10
    assert p.ask("read 100").startswith("2 ")


# ---- the shell's own commands by either road ----------------------------------------------

LAB = "/Infrastructure Services/Lab"
LAB_LISTING = (
    "     269  Node   Unknown    legacy-ups\n"
    "     266  Node   Warning    Node A\n"
    "     267  Node   Minor      node a\n"
    "     265  Node   Critical   router\\edge\n"
    "     268  Node   Normal     web server 1\n"
    "     263  Node   Testing    Ωmega\n"
)


@pytest.fixture(params=["nginx", "forward proxy, ws", "forward proxy, wss"])
def road(request):
    """How the shell reaches the simulator: .server, .sim, .trust, .env (orvshell extras), .proxy."""
    class Road:
        proxy = None
    r = Road()
    if request.param == "nginx":
        r.sim = request.getfixturevalue("sim")
        request.getfixturevalue("can_swap_bundle")
        gateway = request.getfixturevalue("nginx")
        r.server, r.trust, r.env = gateway.url, gateway.ca_file, orvshell_env()
    else:
        r.sim = simulator_behind_proxy(request, request.param.split(", ")[1])
        r.proxy = request.getfixturevalue("tinyproxy")(user="bob", password="s3cret")
        r.server, r.trust = r.sim.address, r.sim.trust
        r.env = orvshell_env(**{r.sim.variable: r.proxy.url("bob:s3cret")})
    return r


def run_on(orvshell, road, *lines):
    args = [a for line in lines for a in ("-c", line)]
    return orvshell("-s", road.server, *SIGN_IN, "--no-save-session", *args, trust=road.trust, env=road.env)


def test_listing(road, orvshell):
    r = run_on(orvshell, road, f'ls "{LAB}"')
    assert (r.returncode, r.out) == (0, LAB_LISTING), r.err


STREAM = [script.output("line 1\n"), ws.sleep_ms(200), script.output("line 2\n"), script.completed()]
LOST = "Error: connection to script output stream lost\n"


def tunnels(proxy, port):
    return proxy.log().count(f":{port} HTTP/1.1")


def test_streamed_script(road, orvshell):
    road.sim.scripts.on(None, script.stream(STREAM))
    r = run_on(orvshell, road, "= x")
    assert (r.returncode, r.out) == (0, "line 1\nline 2\n"), r.err
    [stream] = [e for e in road.sim.requests("GET") if e.url_path.startswith("/v1/scripts/")]
    assert stream.headers["Upgrade"].lower() == "websocket"
    if road.proxy and road.sim.variable == "http_proxy":
        assert tunnels(road.proxy, road.sim.port) == 1  # the web API goes as plain proxy requests


def test_console_session(road, orvshell):
    child = orvshell.spawn("-s", road.server, *SIGN_IN, "--no-save-session", "--plain", trust=road.trust,
                           env=road.env, timeout=20)
    child.logfile_read = io.BytesIO()
    child.expect_exact(":/> ")
    for line, expected in [("console", ":/ console> "),
                           ("show version", "Orvane Simulator version 7.0.5\r\n"),
                           ("debug 3", "Debug level set to 3\r\n"),
                           ("/exit", ":/> ")]:
        child.sendline(line)
        child.expect_exact(expected)
    child.sendline("exit")
    child.expect(pexpect.EOF)
    assert len(road.sim.console.session_paths) == 1
    assert road.sim.console.commands() == ["show version", "debug 3"]
    assert road.sim.requests("POST", "/v1/server-console/execute") == []


def test_script_stream_refused_by_the_proxy(sim, tinyproxy, orvshell):
    # Plain web API requests pass; only the stream's tunnel (to a port not allowed) is refused.
    proxy = tinyproxy(connect_port=1)
    sim.scripts.on(None, script.stream(STREAM))
    r = orvshell("-s", sim.url, *SIGN_IN, "--no-save-session", "-c", "= x", env=orvshell_env(http_proxy=proxy.url()))
    assert (r.returncode, r.out) == (2, ""), r.err
    # The shell says which proxy refused, and why.
    assert r.err.endswith("Error: cannot connect to script output stream\n"
                          f"proxy 127.0.0.1:{proxy.port} refused the connection to {sim.host}:{sim.port}: "
                          "HTTP 403 Access violation\n"), r.err
    assert "CONNECT 127.0.0.1" in proxy.log()


def test_no_proxy_lets_the_stream_bypass_the_proxy(sim, orvshell):
    sim.scripts.on(None, script.stream(STREAM))
    env = orvshell_env(http_proxy=f"http://127.0.0.1:{free_port()}", no_proxy="localhost,127.0.0.1")
    r = orvshell("-s", sim.url, *SIGN_IN, "--no-save-session", "-c", "= x", env=env)
    assert (r.returncode, r.out) == (0, "line 1\nline 2\n"), r.err


def test_proxy_going_away_during_a_script(sim, tinyproxy, orvshell):
    proxy = tinyproxy()
    sim.scripts.on(None, script.stream([script.output("first\n"), ws.sleep_ms(60000)]))
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, "--no-save-session", "--plain", "-c", "= x",
                           env=orvshell_env(http_proxy=proxy.url()), timeout=20)
    child.expect_exact("first\r\n")
    proxy.stop(signal.SIGKILL)
    child.expect_exact("connection to script output stream lost")
    child.expect(pexpect.EOF)
    child.close()
    assert child.exitstatus != 0


def test_console_left_idle_behind_nginx_still_answers(nginx, sim, orvshell, can_swap_bundle):
    # nginx ends the quiet session after its read time-out; the next command must still be answered.
    child = orvshell.spawn("-s", nginx.url, *SIGN_IN, "--no-save-session", "--plain", trust=nginx.ca_file,
                           env=orvshell_env(), timeout=20)
    child.logfile_read = io.BytesIO()
    child.expect_exact(":/> ")
    child.sendline("console")
    child.expect_exact(":/ console> ")
    deadline = time.monotonic() + NGINX_READ_TIMEOUT_S + 10
    while "upstream timed out" not in nginx.error_log.read_text(errors="replace"):
        assert time.monotonic() < deadline, "nginx did not end the idle session"
        time.sleep(0.1)
    child.sendline("show version")
    child.expect_exact("Orvane Simulator version 7.0.5\r\n")
    child.expect_exact(":/ console> ")
    assert sim.console.commands() == ["show version"]


@pytest.mark.parametrize("server,connects", [("tls_sim", True), ("tls_sim_wrong_host", False)],
                         ids=["right name", "other name"])
def test_tls_through_the_tunnel_is_verified_against_the_server(request, tinyproxy, ws_probe, server, connects):
    tls = request.getfixturevalue(server)
    proxy = tinyproxy()
    path = tls.ws_script(None, [ws.text(OUTPUT_A)])
    p = ws_probe(f"https://localhost:{tls.port}{path}", "--verify",
                 env=proxy_env(https_proxy=proxy.url(), SSL_CERT_FILE=tls.ca_file))
    if connects:
        assert p.line() == "connected"
        assert p.ask("read 5000") == shown(OUTPUT_A)
    else:
        assert p.line() == f"connect failed: certificate of localhost:{tls.port} not accepted: " \
                           "hostname mismatch"
        assert p.finish() == 1
    assert f"CONNECT localhost:{tls.port} " in proxy.log()


def test_verbose_names_the_proxy_but_never_its_password(sim, tinyproxy, orvshell):
    proxy = tinyproxy(user="bob", password="pr0xy-pass")
    sim.scripts.on(None, script.stream([script.output("x\n"), script.completed()]))
    r = orvshell("-s", sim.url, *SIGN_IN, "-v", "--no-save-session", "-c", "pwd", "-c", "orvsl x()",
                 env=orvshell_env(http_proxy=proxy.url("bob:pr0xy-pass")))
    assert (r.returncode, r.out) == (0, "/\nx\n"), r.err
    assert "pr0xy-pass" not in r.err
    traced = [line for line in r.err.splitlines() if line.startswith(("* POST", "* GET", "* WebSocket"))]
    assert len(traced) == 4, r.err  # login, the script, its stream opened and closed
    assert all(line.endswith(f"proxy {proxy.address} (http_proxy)") for line in traced[:3]), r.err
