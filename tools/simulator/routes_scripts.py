# SPDX-License-Identifier: Apache-2.0
# Script execution routes of the simulated server: immediate results and streamed output,
# outcomes scripted by tests, and a small interpreter that answers the demo's scripts.
from __future__ import annotations

import fnmatch
import itertools
import re
from dataclasses import dataclass, field
from typing import Any, Callable

import simulator
from simulator import Reply, Step, reply, ws

REASON_NO_OBJECT = "Invalid object identifier"
REASON_DENIED = "Access denied"
REASON_COMPILE = "Script compilation failed"
REASON_EXECUTION = "Script execution failed"
STREAM_PREFIX = "/v1/scripts/stream-"
_MISSING = object()
_STOP = {"type": "stop"}

STATUS_NAMES = ["Normal", "Warning", "Minor", "Major", "Critical", "Unknown", "Unmanaged", "Disabled", "Testing"]


@dataclass(frozen=True)
class Stream:
    """Outcome: a 200 reply naming a fresh WebSocket that plays steps."""
    steps: tuple
    on_stop: tuple | None  # steps played when the client sends {"type":"stop"}; None ignores it


class script:
    """Stream messages (WebSocket steps) and outcomes of an execute-script request."""

    # ---- messages on the stream ----
    @staticmethod
    def output(text: str) -> Step:
        return ws.json({"type": "output", "data": text})

    @staticmethod
    def value(data: Any) -> Step:
        """A "result" message carrying data."""
        return ws.json({"type": "result", "data": data})

    @staticmethod
    def completed() -> Step:
        return ws.json({"type": "completed"})

    @staticmethod
    def stopped() -> Step:
        return ws.json({"type": "stopped"})

    @staticmethod
    def error(message: str | None = REASON_EXECUTION, detail: str | None = None, line: int | None = None,
              diagnostic: Any = _MISSING, type: str = "error") -> Step:
        """An "error" message (or another type): "message" unless None; "diagnostic" is
        {"message": detail, "lineNumber": line} when detail is given, or any value."""
        msg: dict = {"type": type}
        if message is not None:
            msg["message"] = message
        if diagnostic is not _MISSING:
            msg["diagnostic"] = diagnostic
        elif detail is not None:
            msg["diagnostic"] = _diagnostic(detail, line)
        return ws.json(msg)

    # ---- outcomes ----
    @staticmethod
    def result(value: Any = _MISSING, status: int = 200) -> Reply:
        """The result in the reply itself: {"result": value}, or {} without a value."""
        return reply.json(status, {} if value is _MISSING else {"result": value})

    @staticmethod
    def stream(steps: list[Step], on_stop: list[Step] | None = (), ignore_stop: bool = False) -> Stream:
        """Reply {"wsUrl": <fresh path>} whose WebSocket plays steps. A {"type":"stop"} from
        the client cuts them short and plays on_stop instead (default: a "stopped"
        message), also after the last step; ignore_stop=True only logs the stop."""
        if ignore_stop:
            return Stream(tuple(steps), None)
        return Stream(tuple(steps), tuple(on_stop) if on_stop else (script.stopped(),))

    @staticmethod
    def refuse(status: int, reason: str | None = None, detail: str | None = None, line: int | None = None,
               diagnostic: Any = _MISSING) -> Reply:
        """A failed request: {"reason": reason} (when given) plus "diagnostic" as in error()."""
        body: dict = {}
        if reason is not None:
            body["reason"] = reason
        if diagnostic is not _MISSING:
            body["diagnostic"] = diagnostic
        elif detail is not None:
            body["diagnostic"] = _diagnostic(detail, line)
        return reply.json(status, body)


def _diagnostic(detail: str, line: int | None) -> dict:
    d: dict = {"message": detail}
    if line is not None:
        d["lineNumber"] = line
    return d


@dataclass
class ScriptRule:
    match: Any  # None, exact text, compiled regex (searched) or predicate(script) -> bool
    object_id: int | None  # None: anywhere; 0: root only; N: that object only
    outcomes: list
    hits: int = 0

    def matches(self, text: str, object_id: int) -> bool:
        if self.object_id is not None and self.object_id != object_id:
            return False
        return simulator.rule_matches(self.match, text)


@dataclass
class ScriptCall:
    """What a callable outcome receives."""
    request: Any  # HttpRequest
    script: str
    parameters: list
    object: dict | None  # None at the root (or for an object the tree does not know)
    object_id: int


class Scripts:
    """sim.scripts: scripted outcomes, and the requests and stream messages seen."""

    def __init__(self, sim):
        self._sim = sim
        self._rules: list[ScriptRule] = []
        self._counter = itertools.count(1)
        self.stream_paths: list[str] = []

    def on(self, match=None, *outcomes, object_id: int | None = None) -> ScriptRule:
        """The n-th matching request gets the n-th outcome; the last repeats (end with
        reply.default() to fall back to the built-in answers). Outcomes: script.result(),
        script.stream(), script.refuse(), any Reply, or a callable(ScriptCall) -> outcome.
        Newer rules win."""
        if not outcomes:
            raise ValueError("on() needs at least one outcome")
        rule = ScriptRule(match, object_id, list(outcomes))
        with self._sim._lock:
            self._rules.insert(0, rule)
        return rule

    def clear(self) -> None:
        with self._sim._lock:
            self._rules.clear()

    def requests(self) -> list:
        """execute-script requests (HttpRequest; .json is the body), in order."""
        return [r for r in self._sim.requests("POST") if r.url_path.endswith("/execute-script")]

    def received(self, kinds=("text",)) -> list:
        """What clients sent on script streams (WsEvent), e.g. [e.data for e in ...] ==
        ['{"type":"stop"}']."""
        paths = set(self.stream_paths)
        return [e for e in self._sim.ws_events(kinds=kinds) if e.path in paths]

    def open_stream(self, steps, on_stop) -> str:
        path = f"{STREAM_PREFIX}{next(self._counter)}"
        steps = list(steps)
        if on_stop is not None:
            steps.insert(0, ws.on_text(_STOP, list(on_stop)))
        self._sim.ws_script(path, steps)
        with self._sim._lock:
            self.stream_paths.append(path)
        return path

    def _pick(self, text: str, object_id: int):
        with self._sim._lock:
            for rule in self._rules:
                if rule.matches(text, object_id):
                    outcome = rule.outcomes[min(rule.hits, len(rule.outcomes) - 1)]
                    rule.hits += 1
                    return outcome
        return None


async def _resolve(sim, outcome, call: ScriptCall) -> Reply:
    while callable(outcome) and not isinstance(outcome, (Reply, Stream)):
        outcome = outcome(call)
        if hasattr(outcome, "__await__"):
            outcome = await outcome
    if isinstance(outcome, Stream):
        return reply.json(200, {"wsUrl": sim.scripts.open_stream(outcome.steps, outcome.on_stop)})
    return outcome


async def execute(sim, req, id=None):
    body = req.json
    if not isinstance(body, dict) or not isinstance(body.get("script"), str):
        return reply.json(400, {"reason": simulator.REASON_MALFORMED})
    parameters = body.get("parameters", [])
    if not isinstance(parameters, list) or not all(isinstance(p, str) for p in parameters):
        return reply.json(400, {"reason": simulator.REASON_MALFORMED})
    object_id = int(id) if id is not None else 0
    obj = sim.objects.get(object_id) if object_id else None
    call = ScriptCall(req, body["script"], parameters, obj, object_id)
    outcome = sim.scripts._pick(call.script, object_id)
    if outcome is not None:
        result = await _resolve(sim, outcome, call)
        if result.kind != "default":
            return result
    if object_id:
        if obj is None or object_id in sim.objects.hidden:
            return reply.json(404, {"reason": REASON_NO_OBJECT})
        if object_id in sim.objects.denied:
            return reply.json(403, {"reason": REASON_DENIED})
    return await _resolve(sim, builtin(sim, call.script, parameters, obj), call)


def register(sim) -> None:
    sim.scripts = Scripts(sim)
    sim.add_route("POST", r"/v1/execute-script", execute)
    sim.add_route("POST", r"/v1/objects/(?P<id>\d+)/execute-script", execute)


# ---------------------------------------------------------------------------------------
# Built-in answers: the default aliases, a slow counting loop and simple statements
# ---------------------------------------------------------------------------------------
ALIAS_ALARMS = """if ($object == null)
{
   println("No current object");
   return;
}
severity = ["Normal", "Warning", "Minor", "Major", "Critical"];
count = 0;
for(a : $object.alarms)
{
   println(a.id .. "  " .. severity[a.severity] .. "  " .. a.message);
   count++;
}
if (count == 0)
   println("No active alarms");"""

ALIAS_DCI = """try
{
   list = FindAllDCIs($object, null, $1);
}
catch
{
   println("Current object does not have data collection");
   return;
}
for(d : list)
{
   if (d.dataType != null)
      println(d.id .. "  " .. d.description .. " = " .. d.currentValue);
}"""

ALIAS_INFO = """if ($object == null)
{
   println("No current object");
   return;
}
status = ["Normal", "Warning", "Minor", "Major", "Critical", "Unknown", "Unmanaged", "Disabled", "Testing"];
println("Name:    " .. $object.name);
println("ID:      " .. $object.id);
println("Class:   " .. classof($object));
println("Status:  " .. status[$object.status]);
if ($object.alias != "")
   println("Alias:   " .. $object.alias);
if ($object.ipAddr != null && $object.ipAddr != "" && $object.ipAddr != "0.0.0.0")
   println("Address: " .. $object.ipAddr);
if ($object.comments != "")
   println("Comments:\\n" .. $object.comments);"""

ALIAS_INTERFACES = """if ($node == null)
{
   println("Current object is not a node");
   return;
}
state = ["Unknown", "Up", "Down", "Testing", "Dormant", "Not present"];
for(i : $node.interfaces)
   println(i.ifIndex .. "  " .. state[i.operState] .. "  " .. i.name);"""

# for (i = 1; i <= 30; i++) { println(i); sleep(1000); }  -- streams one line per pause
_COUNTING = re.compile(r"\s*for\s*\(\s*(\w+)\s*=\s*(\d+)\s*;\s*\1\s*<=\s*(\d+)\s*;\s*\1\s*\+\+\s*\)\s*\{\s*"
                       r"println\s*\(\s*\1\s*\)\s*;\s*sleep\s*\(\s*(\d+)\s*\)\s*;\s*\}\s*")
_DCIS = [("CPU usage", "%"), ("Memory usage", "%"), ("Free space on /", "%"), ("ICMP response time", " ms"),
         ("Uptime", " s")]


def _ip(obj: dict) -> str:
    return f"10.{obj['id'] // 256 % 256}.{obj['id'] % 256}.1"


def _alias_output(sim, code: str, params: list, obj: dict | None) -> list[str] | None:
    node = obj if obj and obj["class"] == "Node" else None
    if code == ALIAS_ALARMS:
        if obj is None:
            return ["No current object\n"]
        lines = []
        for o in [obj] + sorted(sim.objects.children(obj["id"]), key=lambda o: o["id"]):
            if 1 <= o["status"] <= 4:
                lines.append(f"{5000 + o['id']}  {STATUS_NAMES[o['status']]}  {o['name']}: "
                             f"{'Node down' if o['status'] == 4 else 'Threshold exceeded'}\n")
        return lines or ["No active alarms\n"]
    if code == ALIAS_DCI:
        if node is None:
            return ["Current object does not have data collection\n"]
        pattern = params[0] if params else None
        lines = []
        for n, (description, unit) in enumerate(_DCIS, start=1):
            if pattern is None or fnmatch.fnmatch(description.lower(), pattern.lower()):
                lines.append(f"{node['id'] * 100 + n}  {description} = {(node['id'] * 37 * n) % 100}{unit}\n")
        return lines
    if code == ALIAS_INFO:
        if obj is None:
            return ["No current object\n"]
        status = STATUS_NAMES[obj["status"]] if 0 <= obj["status"] < len(STATUS_NAMES) else ""
        lines = [f"Name:    {obj['name']}\n", f"ID:      {obj['id']}\n", f"Class:   {obj['class']}\n",
                 f"Status:  {status}\n"]
        if node:
            lines.append(f"Address: {_ip(node)}\n")
        return lines
    if code == ALIAS_INTERFACES:
        if node is None:
            return ["Current object is not a node\n"]
        interfaces = sorted((c for c in sim.objects.children(node["id"]) if c["class"] == "Interface"),
                            key=lambda c: c["id"])
        return [f"{n}  {'Up' if c['status'] == 0 else 'Down'}  {c['name']}\n" for n, c in enumerate(interfaces, 1)]
    return None


def builtin(sim, code: str, params: list, obj: dict | None):
    """The demo's answer: Stream for output, an immediate result otherwise, or a refusal."""
    lines = _alias_output(sim, code, params, obj)
    if lines is not None:
        return script.stream([script.output(line) for line in lines] + [script.completed()])
    m = _COUNTING.fullmatch(code)
    if m:
        first, last, pause = int(m.group(2)), int(m.group(3)), int(m.group(4))
        steps: list[Step] = []
        for i in range(first, min(last, first + 100000) + 1):
            if steps:
                steps.append(ws.sleep_ms(pause))
            steps.append(script.output(f"{i}\n"))
        return script.stream(steps + [script.completed()])
    try:
        program = _Parser(code).program()
    except _ScriptError as e:
        return script.refuse(400, REASON_COMPILE, e.message, e.line)
    outputs: list[str] = []
    try:
        value = _run(program, _Env(obj, params, outputs))
    except _ScriptError as e:
        if not outputs:
            return script.refuse(500, REASON_EXECUTION, e.message, e.line)
        return script.stream([script.output(t) for t in outputs] + [script.error(REASON_EXECUTION, e.message, e.line)])
    if not outputs:
        return script.result(value)
    tail = [] if value is None else [script.value(value)]
    return script.stream([script.output(t) for t in outputs] + tail + [script.completed()])


# ---- a tiny interpreter: println/print/return statements over simple expressions -------
class _ScriptError(Exception):
    def __init__(self, message: str, line: int):
        super().__init__(message)
        self.message = message
        self.line = line


_TOKEN = re.compile(r"""\s*(?:(?P<num>\d+\.\d+|\d+)|(?P<str>"(?:[^"\\\n]|\\.)*")|(?P<var>\$\w+)|(?P<name>[A-Za-z_]\w*)
                        |(?P<op>\.\.|==|!=|<=|>=|&&|\|\||[-+*/%()<>!.,;=]))""", re.X)


def _tokens(code: str) -> list:
    out, pos, line = [], 0, 1
    while True:
        while pos < len(code) and code[pos] in " \t\r\n":
            line += code[pos] == "\n"
            pos += 1
        if pos >= len(code):
            out.append(("end", None, line))
            return out
        m = _TOKEN.match(code, pos)
        if not m or m.end() == pos:
            raise _ScriptError(f"syntax error, unexpected character '{code[pos]}'", line)
        kind = m.lastgroup
        text = m.group(kind)
        if kind == "num":
            out.append(("value", float(text) if "." in text else int(text), line))
        elif kind == "str":
            out.append(("value", re.sub(r"\\(.)", lambda e: {"n": "\n", "t": "\t"}.get(e.group(1), e.group(1)),
                                        text[1:-1]), line))
        elif kind == "name" and text in ("null", "true", "false"):
            out.append(("value", {"null": None, "true": True, "false": False}[text], line))
        else:
            out.append((kind, text, line))
        line += m.group(0).count("\n")
        pos = m.end()


class _Parser:
    _LEVELS = [("||",), ("&&",), ("==", "!="), ("<", ">", "<=", ">="), ("..",), ("+", "-"), ("*", "/", "%")]

    def __init__(self, code: str):
        self.toks = _tokens(code)
        self.i = 0

    def peek(self, text=None):
        kind, value, _ = self.toks[self.i]
        return kind in ("op", "name") and value == text if text else (kind, value)

    def take(self, text=None):
        tok = self.toks[self.i]
        if text is not None and not self.peek(text):
            shown = "end of file" if tok[0] == "end" else repr(str(tok[1]))
            raise _ScriptError(f"syntax error, unexpected {shown}, expecting '{text}'", tok[2])
        self.i += 1
        return tok

    def program(self) -> list:
        statements = []
        while self.toks[self.i][0] != "end":
            line = self.toks[self.i][2]
            if self.peek("return"):
                self.take()
                expr = None if self.peek(";") or self.toks[self.i][0] == "end" else self.expr()
                statements.append(("return", expr, line))
            elif self.peek("println") or self.peek("print"):
                word = self.take()[1]
                self.take("(")
                expr = self.expr()
                self.take(")")
                statements.append((word, expr, line))
            elif self.toks[self.i][0] == "name" and self.toks[self.i + 1][1] == "=":
                name = self.take()[1]
                self.take("=")
                statements.append(("set", (name, self.expr()), line))
            else:
                statements.append(("expr", self.expr(), line))
            if self.toks[self.i][0] != "end":
                self.take(";")
        return statements

    def expr(self, level: int = 0):
        if level == len(self._LEVELS):
            return self.unary()
        left = self.expr(level + 1)
        while any(self.peek(op) for op in self._LEVELS[level]):
            op, line = self.take()[1], self.toks[self.i - 1][2]
            left = ("binary", op, left, self.expr(level + 1), line)
        return left

    def unary(self):
        if self.peek("-") or self.peek("!"):
            op, line = self.take()[1], self.toks[self.i - 1][2]
            return ("unary", op, self.unary(), line)
        return self.postfix()

    def postfix(self):
        node = self.primary()
        while self.peek("."):
            self.take()
            kind, name, line = self.take()
            if kind != "name":
                raise _ScriptError("syntax error, expecting attribute name", line)
            node = ("attr", node, name, line)
        return node

    def primary(self):
        kind, value, line = self.take()
        if kind == "value":
            return ("value", value)
        if kind == "var":
            return ("var", value, line)
        if kind == "op" and value == "(":
            node = self.expr()
            self.take(")")
            return node
        if kind == "name" and self.peek("("):
            self.take()
            args = []
            while not self.peek(")"):
                args.append(self.expr())
                if not self.peek(")"):
                    self.take(",")
            self.take(")")
            return ("call", value, args, line)
        if kind == "name":
            return ("name", value)
        shown = "end of file" if kind == "end" else repr(str(value))
        raise _ScriptError(f"syntax error, unexpected {shown}", line)


@dataclass
class _Env:
    obj: dict | None
    params: list
    outputs: list = field(default_factory=list)
    variables: dict = field(default_factory=dict)


class _Return(Exception):
    def __init__(self, value):
        self.value = value


def _run(program: list, env: _Env):
    try:
        for kind, expr, line in program:
            if kind == "set":
                env.variables[expr[0]] = _eval(expr[1], env)
                continue
            value = None if expr is None else _eval(expr, env)
            if kind == "return":
                return value
            if kind in ("println", "print"):
                env.outputs.append(_text(value) + ("\n" if kind == "println" else ""))
    except _Return as r:
        return r.value
    return None


def _text(value) -> str:
    if value is None:
        return ""
    if value is True or value is False:
        return "true" if value else "false"
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, dict):
        return f"{value.get('class', 'Object')}@{value.get('id')}"
    return str(value)


def _attribute(obj: dict, name: str):
    fields = {"name": obj["name"], "id": obj["id"], "status": obj["status"], "alias": "", "comments": "",
              "guid": f"00000000-0000-0000-0000-{obj['id']:012d}"}
    if obj["class"] == "Node":
        fields["ipAddr"] = _ip(obj)
    return fields.get(name)


def _number(value, line):
    if isinstance(value, bool) or value is None:
        return int(bool(value))
    if isinstance(value, (int, float)):
        return value
    try:
        return float(value) if "." in value else int(value)
    except ValueError:
        raise _ScriptError(f"cannot convert \"{value}\" to a number", line) from None


def _eval(node, env: _Env):
    kind = node[0]
    if kind == "value":
        return node[1]
    if kind == "name":
        return env.variables.get(node[1])  # an unset variable is null
    if kind == "var":
        name, line = node[1], node[2]
        if name == "$object":
            return env.obj
        if name == "$node":
            return env.obj if env.obj and env.obj["class"] == "Node" else None
        if re.fullmatch(r"\$\d+", name):
            n = int(name[1:])
            return env.params[n - 1] if 1 <= n <= len(env.params) else None
        return None
    if kind == "attr":
        target = _eval(node[1], env)
        if not isinstance(target, dict):
            raise _ScriptError("Invalid operation with NULL object" if target is None else "Not an object", node[3])
        return _attribute(target, node[2])
    if kind == "call":
        name, args, line = node[1], [_eval(a, env) for a in node[2]], node[3]
        if name == "classof" and args:
            return args[0].get("class") if isinstance(args[0], dict) else None
        if name == "upper" and args:
            return _text(args[0]).upper()
        if name == "lower" and args:
            return _text(args[0]).lower()
        if name == "length" and args:
            return len(_text(args[0]))
        raise _ScriptError(f"Function \"{name}\" not found", line)
    if kind == "unary":
        value = _eval(node[2], env)
        return (not value) if node[1] == "!" else -_number(value, node[3])
    op, line = node[1], node[4]
    left = _eval(node[2], env)
    if op == "&&":
        return bool(left) and bool(_eval(node[3], env))
    if op == "||":
        return bool(left) or bool(_eval(node[3], env))
    right = _eval(node[3], env)
    if op == "..":
        return _text(left) + _text(right)
    if op == "==":
        return left == right
    if op == "!=":
        return left != right
    a, b = _number(left, line), _number(right, line)
    if op in ("/", "%") and b == 0:
        raise _ScriptError("Division by zero", line)
    if op in ("/", "%") and isinstance(a, int) and isinstance(b, int):
        quotient = abs(a) // abs(b) * (1 if (a >= 0) == (b >= 0) else -1)  # truncates like C
        return quotient if op == "/" else a - b * quotient
    return {"+": lambda: a + b, "-": lambda: a - b, "*": lambda: a * b, "/": lambda: a / b, "%": lambda: a % b,
            "<": lambda: a < b,
            ">": lambda: a > b, "<=": lambda: a <= b, ">=": lambda: a >= b}[op]()
