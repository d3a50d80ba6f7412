# SPDX-License-Identifier: Apache-2.0
# Local stand-in for the Orvane web API: built-in routes, per-test overrides, scripted
# WebSocket streams and a log of everything the client sent. See README.md.
from __future__ import annotations

import asyncio
import collections
import inspect
import itertools
import json
import re
import secrets
import socket
import ssl
import struct
import threading
import time
from dataclasses import dataclass, field
from typing import Any, Callable
from urllib.parse import parse_qs

from aiohttp import WSMsgType, web
from multidict import CIMultiDict

import sample_tree

DEFAULT_USER = "admin"
DEFAULT_PASSWORD = "orvane-demo"
TWO_FACTOR_USER = "totp-user"

REASON_BAD_CREDENTIALS = "Invalid user name or password"
REASON_NO_TOKEN = "Authentication required"
REASON_BAD_TOKEN = "Invalid or expired access token"
REASON_NOT_FOUND = "Requested resource not found"
REASON_METHOD = "Method not allowed"
REASON_MALFORMED = "Malformed request"

_MAX_REQUEST_BODY = 256 * 1024 * 1024


# ---------------------------------------------------------------------------------------
# Log entries
# ---------------------------------------------------------------------------------------
@dataclass
class HttpRequest:
    """One HTTP request as received. `path` is the request target with its query string."""
    method: str
    path: str
    headers: CIMultiDict
    body: bytes
    json: Any = None  # parsed body, None when empty or not JSON
    time: float = field(default_factory=time.monotonic)
    user: str | None = None  # set when the request carried a valid token
    kind: str = "http"

    @property
    def url_path(self) -> str:
        return self.path.split("?", 1)[0]

    @property
    def query(self) -> dict[str, str]:
        query = self.path.split("?", 1)[1] if "?" in self.path else ""
        return {k: v[-1] for k, v in parse_qs(query, keep_blank_values=True).items()}

    @property
    def token(self) -> str | None:
        value = self.headers.get("Authorization", "")
        return value[7:] if value.startswith("Bearer ") else None


@dataclass
class WsEvent:
    """Something the client did on a scripted WebSocket: kind is "text", "binary",
    "ping", "pong" or "close" (close_code set). data is str for text, bytes otherwise."""
    path: str
    kind: str
    data: Any = None
    close_code: int | None = None
    time: float = field(default_factory=time.monotonic)

    @property
    def json(self) -> Any:
        try:
            return json.loads(self.data) if self.kind == "text" else None
        except ValueError:
            return None


# ---------------------------------------------------------------------------------------
# Replies (used by overrides and built-in handlers)
# ---------------------------------------------------------------------------------------
@dataclass(frozen=True)
class Reply:
    kind: str = "response"  # response | default | hang | drop | call
    status: int = 200
    body: bytes = b""
    content_type: str | None = None
    headers: tuple = ()
    delay_ms: int = 0
    fn: Callable | None = None


class reply:
    """Constructors for replies. Every one takes delay_ms (wait before answering)."""

    @staticmethod
    def json(status: int, body: Any, delay_ms: int = 0, headers: dict | None = None) -> Reply:
        data = json.dumps(body, ensure_ascii=False).encode()
        return Reply("response", status, data, "application/json", tuple((headers or {}).items()), delay_ms)

    @staticmethod
    def text(status: int, text: str | bytes, content_type: str = "text/plain", delay_ms: int = 0,
             headers: dict | None = None) -> Reply:
        data = text.encode() if isinstance(text, str) else bytes(text)
        return Reply("response", status, data, content_type, tuple((headers or {}).items()), delay_ms)

    @staticmethod
    def empty(status: int = 204, delay_ms: int = 0) -> Reply:
        return Reply("response", status, b"", None, (), delay_ms)

    @staticmethod
    def big(megabytes: float, status: int = 200, delay_ms: int = 0) -> Reply:
        """A valid JSON object {"data": "xxx..."} of exactly megabytes MiB."""
        size = int(megabytes * 1024 * 1024)
        frame = b'{"data":""}'
        data = frame[:9] + b"x" * max(0, size - len(frame)) + frame[9:]
        return Reply("response", status, data, "application/json", (), delay_ms)

    @staticmethod
    def hang() -> Reply:
        """Never answer; the connection stays open until the simulator stops."""
        return Reply("hang")

    @staticmethod
    def drop(delay_ms: int = 0) -> Reply:
        """Close the TCP connection without any reply."""
        return Reply("drop", delay_ms=delay_ms)

    @staticmethod
    def default(delay_ms: int = 0) -> Reply:
        """Hand the request to the built-in handling (WebSocket scripts, routes)."""
        return Reply("default", delay_ms=delay_ms)

    @staticmethod
    def call(fn: Callable, delay_ms: int = 0) -> Reply:
        """fn(request: HttpRequest) -> Reply (may be async); decided per request."""
        return Reply("call", delay_ms=delay_ms, fn=fn)


class Override:
    """Replies for one method and path; the n-th matching request gets the n-th reply and
    the last reply repeats. Use reply.default() last to fall through after the sequence."""

    def __init__(self, sim: "Simulator", method: str, path, replies: list[Reply]):
        self._sim = sim
        self.method = method.upper()
        self.path = path
        self.replies = replies
        self.hits = 0

    def matches(self, method: str, path: str) -> bool:
        if self.method not in ("*", method):
            return False
        if isinstance(self.path, re.Pattern):
            return self.path.fullmatch(path) is not None
        return self.path == path

    def next_reply(self) -> Reply:
        r = self.replies[min(self.hits, len(self.replies) - 1)]
        self.hits += 1
        return r

    def remove(self) -> None:
        with self._sim._lock:
            if self in self._sim._overrides:
                self._sim._overrides.remove(self)


def rule_matches(match, text: str) -> bool:
    """How the scripted rules of scripts, console and chat pick their text: None matches
    everything, a str the exact text, a compiled regex where it is found, else a predicate."""
    if match is None:
        return True
    if isinstance(match, str):
        return match == text
    if isinstance(match, re.Pattern):
        return match.search(text) is not None
    return bool(match(text))


# ---------------------------------------------------------------------------------------
# WebSocket script steps
# ---------------------------------------------------------------------------------------
@dataclass(frozen=True)
class Step:
    op: str
    args: tuple = ()


class ws:
    """Constructors for WebSocket script steps."""

    @staticmethod
    def text(text: str) -> Step:
        """One text frame with exactly this text (empty, invalid JSON, arrays, ...)."""
        return Step("text", (text,))

    @staticmethod
    def json(obj: Any) -> Step:
        """One text frame holding obj as compact JSON."""
        return Step("text", (json.dumps(obj, ensure_ascii=False, separators=(",", ":")),))

    @staticmethod
    def binary(data: bytes) -> Step:
        return Step("binary", (bytes(data),))

    @staticmethod
    def fragments(parts: list[str], ping_between: bool = False) -> Step:
        """One text message sent as len(parts) frames (first text, then continuations);
        with ping_between a ping frame is interleaved after every fragment but the last."""
        return Step("fragments", (list(parts), ping_between))

    @staticmethod
    def ping(payload: bytes = b"") -> Step:
        return Step("ping", (payload,))

    @staticmethod
    def sleep_ms(ms: int) -> Step:
        return Step("sleep", (ms,))

    @staticmethod
    def receive(timeout_ms: int = 10000) -> Step:
        """Wait for the next text or binary message from the client (it is logged in any
        case); on time-out the script goes on."""
        return Step("receive", (timeout_ms,))

    @staticmethod
    def close(code: int = 1000, message: str = "") -> Step:
        return Step("close", (code, message))

    @staticmethod
    def drop() -> Step:
        """Reset the TCP connection without a close frame."""
        return Step("drop")

    @staticmethod
    def on_text(match, steps: list[Step]) -> Step:
        """From here on, when the client sends a text that matches (the exact text, a JSON
        value it must parse to such as {"type": "stop"}, or a predicate on the text), the
        steps left are dropped and these play instead; pauses are cut short. Fires once.
        It also fires after the last step, while the client keeps the connection open."""
        return Step("on_text", (match, list(steps)))

    @staticmethod
    def flood(text: str, count: int) -> Step:
        """count text frames of text, written as fast as the socket takes them."""
        return Step("flood", (text, count))


def _frame(opcode: int, payload: bytes, fin: bool = True) -> bytes:
    # Server frames are never masked.
    head = (0x80 if fin else 0) | opcode
    n = len(payload)
    if n < 126:
        return struct.pack("!BB", head, n) + payload
    if n < 65536:
        return struct.pack("!BBH", head, 126, n) + payload
    return struct.pack("!BBQ", head, 127, n) + payload


# ---------------------------------------------------------------------------------------
# Built-in routes
# ---------------------------------------------------------------------------------------
@dataclass
class Route:
    method: str
    pattern: re.Pattern
    handler: Callable  # handler(sim, request: HttpRequest, **groups) -> Reply (sync or async)
    auth: bool


@dataclass
class TokenInfo:
    user: str
    expires: float | None  # time.monotonic() deadline, None = never


def _route_modules():
    import routes_core
    import routes_objects
    import routes_chat
    import routes_console
    import routes_scripts
    return [routes_core, routes_objects, routes_scripts, routes_console, routes_chat]


class Simulator:
    """The simulated server. All public methods may be called from any thread."""

    def __init__(self, user: str = DEFAULT_USER, password: str = DEFAULT_PASSWORD, max_log: int | None = None):
        self._lock = threading.RLock()
        self._log_cond = threading.Condition(self._lock)
        self._log: collections.deque = collections.deque(maxlen=max_log)
        self._overrides: list[Override] = []
        self._ws_scripts: dict[str, Any] = {}  # path -> list of steps or async handler
        self._ws_counter = itertools.count(1)
        self._routes: list[Route] = []
        self.users: dict[str, dict] = {}
        self.tokens: dict[str, TokenInfo] = {}
        self.issued_tokens: list[str] = []
        self.next_login_tokens: list[str] = []
        self.token_lifetime: float | None = None
        self.objects = sample_tree.ObjectTree()
        self.on_log: Callable | None = None  # called (on the server thread) with each new entry
        self.add_user(user, password)
        self.add_user(TWO_FACTOR_USER, DEFAULT_PASSWORD, methods=["totp"])
        for module in _route_modules():
            module.register(self)
        # Server state
        self.ca_file: str | None = None  # CA of the certificate when the harness serves TLS
        self.url: str | None = None
        self.host: str | None = None
        self.port: int | None = None
        self._loop: asyncio.AbstractEventLoop | None = None
        self._thread: threading.Thread | None = None
        self._runner: web.AppRunner | None = None
        self._stopping: asyncio.Event | None = None
        self._open_transports: set = set()
        self._serving_loop: asyncio.AbstractEventLoop | None = None

    # ---- users and tokens -----------------------------------------------------------
    def add_user(self, name: str, password: str, methods: list[str] | None = None) -> None:
        """methods: second-factor methods; such a user gets 403 {"methods": [...]} at login."""
        with self._lock:
            self.users[name] = {"password": password, "methods": methods}

    def issue_token(self, user: str = DEFAULT_USER, token: str | None = None, lifetime: float | None = None) -> str:
        """Register a valid token (random when not given); lifetime in seconds, default
        token_lifetime."""
        token = token or secrets.token_urlsafe(24)
        lifetime = self.token_lifetime if lifetime is None else lifetime
        with self._lock:
            self.tokens[token] = TokenInfo(user, None if lifetime is None else time.monotonic() + lifetime)
        return token

    def issue_login_token(self, user: str) -> str:
        """The token a successful login hands out: the next of next_login_tokens, else random."""
        with self._lock:
            queued = self.next_login_tokens.pop(0) if self.next_login_tokens else None
            token = self.issue_token(user, queued)
            self.issued_tokens.append(token)
        return token

    def revoke_token(self, token: str) -> None:
        with self._lock:
            self.tokens.pop(token, None)

    def revoke_all_tokens(self) -> None:
        with self._lock:
            self.tokens.clear()

    def token_user(self, token: str | None) -> str | None:
        """The user of a valid token, else None (expired tokens are forgotten)."""
        if not token:
            return None
        with self._lock:
            info = self.tokens.get(token)
            if info is None:
                return None
            if info.expires is not None and time.monotonic() >= info.expires:
                del self.tokens[token]
                return None
            return info.user

    # ---- overrides and routes -------------------------------------------------------
    def override(self, method: str, path, *replies) -> Override:
        """method: "GET", "POST", ... or "*". path: exact request target including any query
        string ("/v1/objects?parent=5"), or a compiled regex matched against all of it.
        replies: Reply objects or callables (HttpRequest -> Reply). Newer overrides win."""
        if not replies:
            raise ValueError("override needs at least one reply")
        items = [r if isinstance(r, Reply) else reply.call(r) for r in replies]
        ov = Override(self, method, path, items)
        with self._lock:
            self._overrides.insert(0, ov)
        return ov

    def clear_overrides(self) -> None:
        with self._lock:
            self._overrides.clear()

    def add_route(self, method: str, pattern: str, handler: Callable, auth: bool = True) -> None:
        """Built-in handling for method and a regex fullmatched against the URL path (without
        the query). handler(sim, request, **named_groups) returns a Reply. auth: a valid
        token is required (401 otherwise). Later routes are tried first."""
        with self._lock:
            self._routes.insert(0, Route(method.upper(), re.compile(pattern), handler, auth))

    # ---- WebSocket scripts ----------------------------------------------------------
    def ws_script(self, path: str | None, steps: list[Step]) -> str:
        """Play steps to every client that connects to path (auto-named when None);
        returns the path. No token is needed for these paths."""
        if path is None:
            path = f"/v1/ws/auto-{next(self._ws_counter)}"
        with self._lock:
            self._ws_scripts[path] = list(steps)
        return path

    def ws_handler(self, path: str | None, handler: Callable) -> str:
        """Serve path with `async handler(conn: WsConnection)` for every client that connects
        (auto-named when None); returns the path. When it returns without closing, the
        connection stays open until the client closes it."""
        if path is None:
            path = f"/v1/ws/auto-{next(self._ws_counter)}"
        with self._lock:
            self._ws_scripts[path] = handler
        return path

    def remove_ws(self, path: str) -> None:
        with self._lock:
            self._ws_scripts.pop(path, None)

    def call_soon(self, fn: Callable, *args) -> None:
        """Run fn(*args) on the server's loop (thread-safe)."""
        if self._serving_loop is not None:
            self._serving_loop.call_soon_threadsafe(fn, *args)

    # ---- log ------------------------------------------------------------------------
    def _add_log(self, entry) -> None:
        with self._log_cond:
            self._log.append(entry)
            self._log_cond.notify_all()
        if self.on_log:
            self.on_log(entry)

    @property
    def log(self) -> list:
        """Every HttpRequest and WsEvent so far, in order of arrival."""
        with self._lock:
            return list(self._log)

    def requests(self, method: str | None = None, path: str | None = None) -> list[HttpRequest]:
        """HTTP requests, optionally only those with this method and/or exact target."""
        return [e for e in self.log if e.kind == "http"
                and (method is None or e.method == method.upper()) and (path is None or e.path == path)]

    def ws_events(self, path: str | None = None, kinds=("text", "binary")) -> list[WsEvent]:
        return [e for e in self.log if isinstance(e, WsEvent)
                and (path is None or e.path == path) and (kinds is None or e.kind in kinds)]

    def clear_log(self) -> None:
        with self._lock:
            self._log.clear()

    def wait_for(self, predicate: Callable[[Any], bool], timeout: float = 10.0, count: int = 1):
        """Wait until count log entries satisfy predicate; return the count-th one.
        Raises TimeoutError (with the log) when that does not happen within timeout seconds."""
        deadline = time.monotonic() + timeout
        with self._log_cond:
            while True:
                found = [e for e in self._log if predicate(e)]
                if len(found) >= count:
                    return found[count - 1]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no matching log entry after {timeout}s; log:\n{self.format_log()}")
                self._log_cond.wait(left)

    def wait_for_request(self, method: str, path: str, timeout: float = 10.0, count: int = 1) -> HttpRequest:
        return self.wait_for(lambda e: e.kind == "http" and e.method == method.upper() and e.path == path,
                             timeout, count)

    def wait_for_ws(self, path: str | None = None, kinds=("text", "binary"), timeout: float = 10.0,
                    count: int = 1) -> WsEvent:
        return self.wait_for(lambda e: isinstance(e, WsEvent) and (path is None or e.path == path)
                             and e.kind in kinds, timeout, count)

    def format_log(self) -> str:
        lines = []
        for e in list(self._log):
            if e.kind == "http":
                body = e.body[:200].decode("utf-8", "replace")
                lines.append(f"  {e.method} {e.path} {body}")
            else:
                shown = e.data if not isinstance(e.data, bytes) else e.data[:200]
                if isinstance(shown, str) and len(shown) > 200:
                    shown = shown[:200] + "..."
                lines.append(f"  ws {e.path} {e.kind} {shown!r}" + (f" code={e.close_code}" if e.close_code else ""))
        return "\n".join(lines)

    # ---- request handling -----------------------------------------------------------
    async def _handle(self, request: web.Request) -> web.StreamResponse:
        body = await request.read()
        try:
            parsed = json.loads(body) if body else None
        except ValueError:
            parsed = None
        req = HttpRequest(request.method, request.raw_path, CIMultiDict(request.headers), body, parsed)
        req.user = self.token_user(req.token)
        self._add_log(req)

        with self._lock:
            ov = next((o for o in self._overrides if o.matches(req.method, req.path)), None)
            r = ov.next_reply() if ov else Reply("default")
        while r.kind == "call":
            if r.delay_ms:
                await asyncio.sleep(r.delay_ms / 1000)
            result = r.fn(req)
            r = await result if inspect.isawaitable(result) else result
        if r.delay_ms:
            await asyncio.sleep(r.delay_ms / 1000)
        if r.kind == "default":
            return await self._default(request, req)
        return await self._respond(request, r)

    async def _respond(self, request: web.Request, r: Reply) -> web.StreamResponse:
        if r.kind == "hang":
            self._open_transports.add(request.transport)
            try:
                await self._stopping.wait()
            finally:
                self._open_transports.discard(request.transport)
            r = Reply("drop")
        if r.kind == "drop":
            _reset(request.transport)
            raise asyncio.CancelledError()
        resp = web.Response(status=r.status, body=r.body or None, headers=dict(r.headers))
        if r.content_type:
            resp.headers["Content-Type"] = r.content_type
        return resp

    async def _default(self, request: web.Request, req: HttpRequest) -> web.StreamResponse:
        with self._lock:
            steps = self._ws_scripts.get(req.url_path)
        if steps is not None and request.headers.get("Upgrade", "").lower() == "websocket":
            return await self._serve_ws(request, req.url_path, steps)

        path = req.url_path
        with self._lock:
            routes = list(self._routes)
        candidates = [(rt, rt.pattern.fullmatch(path)) for rt in routes]
        candidates = [(rt, m) for rt, m in candidates if m]
        if path.startswith("/v1/") and (not candidates or any(rt.auth for rt, _ in candidates)):
            if req.user is None:
                reason = REASON_BAD_TOKEN if req.token else REASON_NO_TOKEN
                return await self._respond(request, reply.json(401, {"reason": reason}))
        for rt, m in candidates:
            if rt.method == req.method:
                result = rt.handler(self, req, **m.groupdict())
                if inspect.isawaitable(result):
                    result = await result
                if result.kind == "default":  # a handler that declines
                    continue
                return await self._respond(request, result)
        if candidates:
            return await self._respond(request, reply.json(405, {"reason": REASON_METHOD}))
        return await self._respond(request, reply.json(404, {"reason": REASON_NOT_FOUND}))

    # ---- server lifecycle -----------------------------------------------------------
    def _make_app(self) -> web.Application:
        app = web.Application(client_max_size=_MAX_REQUEST_BODY)
        app.router.add_route("*", "/{tail:.*}", self._handle)
        return app

    async def start_async(self, host: str = "127.0.0.1", port: int = 0, ssl_context: ssl.SSLContext | None = None) -> str:
        """Start serving on the running loop; returns the base URL."""
        self._stopping = asyncio.Event()
        self._serving_loop = asyncio.get_running_loop()
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        sock = socket.socket(family, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((host, port))
        self._runner = web.AppRunner(self._make_app(), access_log=None, handle_signals=False)
        await self._runner.setup()
        site = web.SockSite(self._runner, sock, ssl_context=ssl_context, shutdown_timeout=0.2)
        await site.start()
        self.host = host
        self.port = sock.getsockname()[1]
        scheme = "https" if ssl_context else "http"
        shown = f"[{host}]" if family == socket.AF_INET6 else host
        self.url = f"{scheme}://{shown}:{self.port}"
        return self.url

    async def stop_async(self) -> None:
        if self._stopping is not None:
            self._stopping.set()
        # Open WebSockets and hanging requests would otherwise hold shutdown for its time-out.
        for transport in list(self._open_transports):
            _abort(transport)
        if self._runner is not None:
            server = self._runner.server
            connections = [h.transport for h in getattr(server, "_connections", []) if h.transport]
            await self._runner.cleanup()
            # A TLS connection closes gracefully only after more loop turns than are left;
            # abort what is still open so that no socket outlives the loop.
            for transport in connections:
                _abort(transport)
            await asyncio.sleep(0)
            self._runner = None

    def start(self, host: str = "127.0.0.1", port: int = 0, ssl_context: ssl.SSLContext | None = None) -> str:
        """Serve from a background thread with its own event loop; returns the base URL."""
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, name="orvane-simulator", daemon=True)
        self._thread.start()
        return asyncio.run_coroutine_threadsafe(self.start_async(host, port, ssl_context), self._loop).result(10)

    def stop(self) -> None:
        if self._loop is None:
            return
        try:
            asyncio.run_coroutine_threadsafe(self.stop_async(), self._loop).result(10)
        finally:
            self._loop.call_soon_threadsafe(self._loop.stop)
            self._thread.join(10)
            self._loop.close()
            self._loop = None

    # ---- WebSockets -------------------------------------------------------------------
    async def _serve_ws(self, request: web.Request, path: str, target) -> web.StreamResponse:
        # Pings, pongs and the close handshake are done here rather than by aiohttp, so that
        # they are logged and a reader task can run beside the script's own sends.
        wsr = web.WebSocketResponse(autoping=False, autoclose=False, compress=False, max_msg_size=0)
        await wsr.prepare(request)
        conn = WsConnection(self, wsr, path, request.transport, request.protocol)
        conn.reader = asyncio.ensure_future(conn._read())
        self._open_transports.add(conn.transport)
        try:
            if callable(target):
                await target(conn)
            else:
                await conn.play(target)
                # A reaction installed with ws.on_text may still fire while the client is there.
                while conn.alive and conn._triggers:
                    await asyncio.wait([conn.reader, asyncio.ensure_future(conn._trigger_event.wait())],
                                       return_when=asyncio.FIRST_COMPLETED)
                    if conn._pending is None:
                        break
                    await conn.play([])
            # Until the client closes (or answers our close) everything it sends is logged.
            if not conn.dropped:
                await conn.reader
        except (ConnectionError, RuntimeError, asyncio.CancelledError):
            pass
        finally:
            conn.reader.cancel()
            if conn.close_sent:
                wsr._closed = True  # so that aiohttp sends no second close frame after us
            self._open_transports.discard(conn.transport)
        return wsr


class ConnectionClosed(Exception):
    """The client closed the WebSocket or the connection broke."""


class WsConnection:
    """One accepted WebSocket, as seen by step lists and by handlers (ws_handler): send,
    receive, close. Everything the client sends is logged by the reader task."""

    def __init__(self, sim: Simulator, wsr: web.WebSocketResponse, path: str, transport, protocol):
        self.sim = sim
        self.path = path
        self.transport = transport
        self._wsr = wsr
        self._protocol = protocol
        self.reader: asyncio.Future | None = None
        self.incoming: asyncio.Queue = asyncio.Queue()
        self.close_sent = False
        self.dropped = False
        self._triggers: list = []  # (match, steps) from ws.on_text
        self._pending: list | None = None  # steps of a reaction that has fired
        self._trigger_event = asyncio.Event()

    @property
    def alive(self) -> bool:
        return not (self.reader.done() or self.close_sent or self.dropped or self.transport is None
                    or self.transport.is_closing())

    async def send_text(self, text: str) -> None:
        await self._wsr.send_str(text)

    async def send_json(self, obj: Any) -> None:
        await self._wsr.send_str(json.dumps(obj, ensure_ascii=False, separators=(",", ":")))

    async def receive(self, timeout: float | None = None):
        """The client's next text (str) or binary (bytes) message; None after timeout
        seconds. Raises ConnectionClosed when the client has gone."""
        get = asyncio.ensure_future(self.incoming.get())
        try:
            done, _ = await asyncio.wait([get, self.reader], timeout=timeout, return_when=asyncio.FIRST_COMPLETED)
        finally:
            if not get.done():
                get.cancel()
        if get in done:
            return get.result()
        if self.reader.done():
            raise ConnectionClosed()
        return None

    async def close(self, code: int = 1000, message: str = "") -> None:
        if self.alive:
            self.transport.write(_frame(0x8, struct.pack("!H", code) + message.encode()))
        self.close_sent = True

    def drop(self) -> None:
        """Reset the TCP connection without a close frame."""
        self.dropped = True
        _reset(self.transport)

    async def play(self, steps: list[Step]) -> bool:
        """Play steps; False when the connection ended (a close or drop step, or the client
        went). A reaction (ws.on_text) that fires replaces the steps left."""
        steps = list(steps)
        i = 0
        while True:
            if self._pending is not None:
                steps, i, self._pending = self._pending, 0, None
                self._trigger_event.clear()
            if i >= len(steps):
                return self.alive
            if not self.alive:
                return False
            op, args = steps[i].op, steps[i].args
            i += 1
            if op == "text":
                await self._wsr.send_str(args[0])
            elif op == "binary":
                await self._wsr.send_bytes(args[0])
            elif op == "ping":
                await self._wsr.ping(args[0])
            elif op == "sleep":
                try:  # a reaction cuts a pause short
                    await asyncio.wait_for(self._trigger_event.wait(), args[0] / 1000)
                except asyncio.TimeoutError:
                    pass
            elif op == "receive":
                waiter = asyncio.ensure_future(self._trigger_event.wait())
                getter = asyncio.ensure_future(self.receive(args[0] / 1000))
                try:
                    await asyncio.wait([waiter, getter], return_when=asyncio.FIRST_COMPLETED)
                finally:
                    waiter.cancel()
                    getter.cancel()
            elif op == "on_text":
                self._triggers.append(args)
            elif op == "fragments":
                parts, ping_between = args
                for n, part in enumerate(parts):
                    last = n == len(parts) - 1
                    self.transport.write(_frame(0x1 if n == 0 else 0x0, part.encode(), fin=last))
                    if ping_between and not last:
                        self.transport.write(_frame(0x9, b""))
                await _drain(self.transport, self._protocol)
            elif op == "flood":
                frame = _frame(0x1, args[0].encode())
                for _ in range(args[1]):
                    if self.transport.is_closing() or self._pending is not None:
                        break
                    self.transport.write(frame)
                    await _drain(self.transport, self._protocol)
            elif op == "close":
                await self.close(*args)
                return False
            elif op == "drop":
                self.drop()
                return False
            else:
                raise ValueError(f"unknown WebSocket step {op!r}")

    def _fire(self, text: str) -> bool:
        for n, (match, steps) in enumerate(self._triggers):
            if _text_matches(match, text):
                del self._triggers[n]
                self._pending = list(steps)
                self._trigger_event.set()
                return True
        return False

    async def _read(self) -> None:
        while True:
            msg = await self._wsr.receive()
            if msg.type == WSMsgType.TEXT:
                self.sim._add_log(WsEvent(self.path, "text", msg.data))
                if not self._fire(msg.data):
                    self.incoming.put_nowait(msg.data)
            elif msg.type == WSMsgType.BINARY:
                self.sim._add_log(WsEvent(self.path, "binary", msg.data))
                self.incoming.put_nowait(msg.data)
            elif msg.type == WSMsgType.PING:
                self.sim._add_log(WsEvent(self.path, "ping", bytes(msg.data)))
                await self._wsr.pong(msg.data)
            elif msg.type == WSMsgType.PONG:
                self.sim._add_log(WsEvent(self.path, "pong", bytes(msg.data)))
            elif msg.type == WSMsgType.CLOSE:
                self.sim._add_log(WsEvent(self.path, "close", msg.extra, close_code=msg.data))
                if not self.close_sent:  # the client began the close: answer with its code
                    self.close_sent = True
                    await self._wsr.close(code=msg.data if msg.data else 1000)
                return
            else:  # CLOSED or ERROR: the connection is gone
                return


def _text_matches(match, text: str) -> bool:
    """match: the exact text, a JSON value the text must parse to, or a predicate."""
    if isinstance(match, str):
        return text == match
    if callable(match):
        return bool(match(text))
    try:
        return json.loads(text) == match
    except ValueError:
        return False


def _abort(transport) -> None:
    try:
        transport.abort()
    except (AttributeError, RuntimeError):  # a TLS transport that has already finished
        pass


def _reset(transport) -> None:
    """Abort a connection so that the peer sees a reset, not an orderly close."""
    if transport is None:
        return
    sock = transport.get_extra_info("socket")
    if sock is not None:
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
    _abort(transport)


async def _drain(transport, protocol) -> None:
    # Keep at most a few MiB queued, so that flooding does not hold a whole run in memory.
    if transport.get_write_buffer_size() > 4 * 1024 * 1024:
        await protocol._drain_helper()


def server_ssl_context(cert_file: str, key_file: str) -> ssl.SSLContext:
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(cert_file, key_file)
    return ctx
