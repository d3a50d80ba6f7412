# SPDX-License-Identifier: Apache-2.0
# Server console routes of the simulated server: WebSocket sessions that run one command
# after another, the single-request form, built-in commands and per-test replies.
from __future__ import annotations

import asyncio
import itertools
import json
import re
from dataclasses import dataclass
from typing import Any

import routes_core
import simulator
from simulator import ConnectionClosed, Step, reply, ws

SESSION_PREFIX = "/v1/server-console/ws-"
REASON_UNKNOWN = "Unknown command"


class console:
    """Console messages as WebSocket steps (lists of steps where one message is not enough)."""

    @staticmethod
    def ready() -> Step:
        return ws.json({"type": "ready"})

    @staticmethod
    def output(text: str) -> Step:
        return ws.json({"type": "output", "data": text})

    @staticmethod
    def error(message: Any = REASON_UNKNOWN) -> Step:
        """{"type":"error","message":...}; None leaves "message" out."""
        return ws.json({"type": "error"} if message is None else {"type": "error", "message": message})

    @staticmethod
    def closed(reason: Any = "shutdown", close_code: int | None = 1000) -> list[Step]:
        """{"type":"closed","reason":...} and then the close frame (None: keep it open)."""
        steps = [ws.json({"type": "closed", "reason": reason})]
        return steps + ([ws.close(close_code)] if close_code is not None else [])


def _flatten(steps) -> list[Step]:
    out = []
    for s in steps:
        out.extend(_flatten(s) if isinstance(s, (list, tuple)) else [s])
    return out


@dataclass
class ConsoleRule:
    match: Any  # None, exact command, compiled regex (searched) or predicate(command) -> bool
    steps: Any  # list of steps, or callable(command) -> list of steps
    ready: bool
    hits: int = 0

    def matches(self, command: str) -> bool:
        return simulator.rule_matches(self.match, command)


class Console:
    """sim.console: per-test command replies, session behaviour, and what was run."""

    def __init__(self, sim):
        self._sim = sim
        self._rules: list[ConsoleRule] = []
        self._counter = itertools.count(1)
        self.sessions: set = set()  # open WsConnection objects (server thread)
        self.greeting: list = [console.ready()]  # first steps of every new session
        self.idle_timeout: float | None = None  # seconds; an idle session is closed then
        self.debug_level = 0
        self.shutdown_requested = False
        self.session_paths: list[str] = []

    def on(self, match, *steps, ready: bool = True) -> ConsoleRule:
        """Reply to a matching command (session and single request alike) with steps
        instead of the built-in answer; "ready" follows unless ready=False or the steps
        ended the session (console.closed, ws.close, ws.drop). steps may be one
        callable(command) -> list of steps. Newer rules win."""
        rule = ConsoleRule(match, steps[0] if len(steps) == 1 and callable(steps[0]) else _flatten(steps), ready)
        with self._sim._lock:
            self._rules.insert(0, rule)
        return rule

    def clear(self) -> None:
        with self._sim._lock:
            self._rules.clear()

    def commands(self) -> list[str]:
        """Commands received, in order, from sessions and single requests."""
        found = []
        for e in self._sim.log:
            if e.kind == "http" and e.method == "POST" and e.url_path == "/v1/server-console/execute":
                if isinstance(e.json, dict):
                    found.append(e.json.get("command"))
            elif e.kind == "text" and e.path.startswith(SESSION_PREFIX):
                msg = e.json
                if isinstance(msg, dict) and msg.get("type") == "command":
                    found.append(msg.get("command"))
        return found

    def drop_sessions(self, how: str = "close", code: int = 1001, message: str = "Session expired") -> None:
        """End every open session now, as a server does with idle ones: how="close" sends
        a close frame, how="drop" resets the connection. Returns at once."""
        def end():
            for conn in list(self.sessions):
                if how == "drop":
                    conn.drop()
                else:
                    asyncio.ensure_future(conn.close(code, message))
        self._sim.call_soon(end)

    def steps_for(self, command: str) -> tuple[list[Step], bool]:
        with self._sim._lock:
            rule = next((r for r in self._rules if r.matches(command)), None)
            if rule is not None:
                rule.hits += 1
        if rule is None:
            return builtin(self._sim, command), True
        steps = rule.steps(command) if callable(rule.steps) else rule.steps
        return _flatten(steps), rule.ready

    async def serve(self, conn) -> None:
        self.sessions.add(conn)
        try:
            if not await conn.play(_flatten(self.greeting)):
                return
            while True:
                try:
                    text = await conn.receive(self.idle_timeout)
                except ConnectionClosed:
                    return
                if text is None:
                    await conn.close(1001, "Session idle timeout")
                    return
                try:
                    msg = json.loads(text)
                except (TypeError, ValueError):
                    msg = None
                if not isinstance(msg, dict) or msg.get("type") != "command" or not isinstance(msg.get("command"), str):
                    await conn.send_json({"type": "error", "message": "Malformed message"})
                    await conn.send_json({"type": "ready"})
                    continue
                steps, ready = self.steps_for(msg["command"])
                if not await conn.play(steps):
                    return
                if ready:
                    await conn.send_json({"type": "ready"})
        finally:
            self.sessions.discard(conn)


def open_session(sim, req):
    path = f"{SESSION_PREFIX}{next(sim.console._counter)}"
    sim.ws_handler(path, sim.console.serve)
    sim.console.session_paths.append(path)
    return reply.json(200, {"wsUrl": path})


def execute(sim, req):
    body = req.json
    if not isinstance(body, dict) or not isinstance(body.get("command"), str):
        return reply.json(400, {"reason": simulator.REASON_MALFORMED})
    steps, _ = sim.console.steps_for(body["command"])
    output = []
    for step in steps:
        msg = json.loads(step.args[0]) if step.op == "text" else None
        if isinstance(msg, dict) and msg.get("type") == "output":
            output.append(str(msg.get("data", "")))
        elif isinstance(msg, dict) and msg.get("type") == "error":
            return reply.json(400, {"reason": msg.get("message") or "command rejected by server"})
    return reply.json(200, {"output": "".join(output)})


def register(sim) -> None:
    sim.console = Console(sim)
    sim.add_route("POST", r"/v1/server-console/session", open_session)
    sim.add_route("POST", r"/v1/server-console/execute", execute)


# ---------------------------------------------------------------------------------------
# Built-in commands
# ---------------------------------------------------------------------------------------
_HELP = """Valid commands are:
   debug [<level>|off]       - Set or show debug level (0..9)
   down                      - Shut down the server
   help                      - Display this help
   show sessions             - Show active client sessions
   show stats                - Show server statistics
   show version              - Show server version
   sleep <seconds>           - Print a line every second (try Ctrl+C)
"""


def _sessions(sim) -> str:
    lines = [" ID  STATE     USER       CLIENT"]
    with sim._lock:
        users = sorted({info.user for info in sim.tokens.values()})
    for n, user in enumerate(users or ["admin"], start=1):
        lines.append(f"{n:3d}  active    {user:<10} orvshell (web API)")
    lines.append(f"{len(lines):3d}  console   system     debug console ({len(sim.console.sessions)} open)")
    return "\n".join(lines) + f"\n\n{len(lines) - 1} sessions\n"


def builtin(sim, command: str) -> list[Step]:
    words = command.split()
    key = " ".join(w.lower() for w in words)
    if not words:
        return []
    if key in ("help", "?"):
        return [console.output(_HELP)]
    if key == "show sessions":
        return [console.output(_sessions(sim))]
    if key == "show version":
        return [console.output(f"Orvane Simulator version {routes_core.SERVER_VERSION}\n")]
    if key == "show stats":
        nodes = sum(1 for o in sim.objects.objects.values() if o["class"] == "Node")
        return [console.output(f"Total number of objects:     {len(sim.objects.objects)}\n"
                               f"Number of monitored nodes:   {nodes}\n"
                               f"Number of active sessions:   {len(sim.tokens)}\n")]
    if words[0].lower() == "debug":
        if len(words) == 1:
            return [console.output(f"Debug level is {sim.console.debug_level}\n")]
        arg = words[1].lower()
        if arg == "off":
            sim.console.debug_level = 0
            return [console.output("Debug mode turned off\n")]
        if len(words) == 2 and re.fullmatch(r"\d", arg):
            sim.console.debug_level = int(arg)
            return [console.output(f"Debug level set to {arg}\n")]
        return [console.error("Invalid debug level")]
    if key == "down":
        sim.console.shutdown_requested = True
        return [console.output("Proceeding with server shutdown\n")] + console.closed("shutdown")
    if words[0].lower() == "sleep" and len(words) == 2 and words[1].isdigit():
        steps: list[Step] = []
        for n in range(1, min(int(words[1]), 3600) + 1):
            steps += [ws.sleep_ms(1000), console.output(f"{n}\n")]
        return steps
    return [console.error(f"{REASON_UNKNOWN} \"{words[0]}\"")]
