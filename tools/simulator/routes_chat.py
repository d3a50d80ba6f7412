# SPDX-License-Identifier: Apache-2.0
# AI assistant routes of the simulated server: chats, messages answered at once or worked on
# in the background (polled status), questions to the user, and a small demo assistant.
from __future__ import annotations

import itertools
from dataclasses import dataclass, field
from typing import Any

import simulator
from simulator import Reply, reply

REASON_NO_CHAT = "Invalid chat identifier"
STATUS_NAMES = ["Normal", "Warning", "Minor", "Major", "Critical", "Unknown", "Unmanaged", "Disabled", "Testing"]


@dataclass(frozen=True)
class Working:
    """Outcome: 202 with an empty object, then the status polls get statuses in turn."""
    statuses: tuple


class chat:
    """Outcomes of a chat message, status replies and questions."""

    @staticmethod
    def answer(text: str, question: dict | None = None, status: int = 200) -> Reply:
        """The answer in the reply itself: {"response": text[, "pendingQuestion": q]}."""
        body: dict = {"response": text}
        if question is not None:
            body["pendingQuestion"] = question
        return reply.json(status, body)

    @staticmethod
    def working(*statuses) -> Working:
        """202, then the n-th status poll gets the n-th status (the last repeats). A status
        is a dict (see below) or a callable(ChatState) -> dict, decided at the poll."""
        return Working(tuple(statuses))

    @staticmethod
    def processing(function: str | None = None, question: dict | None = None) -> dict:
        body: dict = {"status": "processing"}
        if function is not None:
            body["currentFunction"] = function
        if question is not None:
            body["pendingQuestion"] = question
        return body

    @staticmethod
    def completed(text: str) -> dict:
        return {"status": "completed", "response": text}

    @staticmethod
    def failed(message: str | None = None) -> dict:
        return {"status": "error"} if message is None else {"status": "error", "errorMessage": message}

    @staticmethod
    def idle() -> dict:
        return {"status": "idle"}

    @staticmethod
    def confirm(id: Any, text: str, confirmation_type: int | None = 1, context: str | None = None,
                expires_at: Any = None) -> dict:
        """A confirmation question (1 yes/no, 2 confirm/cancel, other approve/reject)."""
        q: dict = {"id": id, "type": "confirmation", "text": text}
        if confirmation_type is not None:
            q["confirmationType"] = confirmation_type
        if context is not None:
            q["context"] = context
        if expires_at is not None:
            q["expiresAt"] = expires_at
        return q

    @staticmethod
    def choice(id: Any, text: str, options: Any, context: str | None = None) -> dict:
        """A multiple-choice question; options may hold non-strings (or be no list) on purpose."""
        q: dict = {"id": id, "type": "multipleChoice", "text": text, "options": options}
        if context is not None:
            q["context"] = context
        return q


@dataclass
class ChatState:
    id: int
    created: Any  # body of the creation request
    messages: list = field(default_factory=list)  # bodies of message requests
    answers: list = field(default_factory=list)  # bodies of answer requests
    statuses: list = field(default_factory=list)  # still to be given to status polls
    cleared: int = 0
    deleted: bool = False
    polls: int = 0

    @property
    def last_answer(self) -> dict | None:
        return self.answers[-1] if self.answers else None


@dataclass
class ChatRule:
    match: Any  # None, exact text, compiled regex (searched) or predicate(text) -> bool
    outcomes: list
    hits: int = 0

    def matches(self, text: str) -> bool:
        return simulator.rule_matches(self.match, text)


@dataclass
class ChatCall:
    """What a callable outcome receives."""
    request: Any  # HttpRequest
    chat: ChatState
    message: str
    context: dict | None


class Chats:
    """sim.chat: per-test outcomes and every chat with what it received."""

    def __init__(self, sim):
        self._sim = sim
        self._rules: list[ChatRule] = []
        self._ids = itertools.count(1)
        self.chats: dict[int, ChatState] = {}
        self.question_ids = itertools.count(1001)

    def on(self, match=None, *outcomes) -> ChatRule:
        """The n-th matching message gets the n-th outcome; the last repeats (end with
        reply.default() to fall back to the demo assistant). Outcomes: chat.answer(),
        chat.working(), any Reply, or a callable(ChatCall) -> outcome. Newer rules win."""
        if not outcomes:
            raise ValueError("on() needs at least one outcome")
        rule = ChatRule(match, list(outcomes))
        with self._sim._lock:
            self._rules.insert(0, rule)
        return rule

    def clear(self) -> None:
        with self._sim._lock:
            self._rules.clear()

    def answers(self) -> list:
        """Bodies of all answer requests, in order."""
        with self._sim._lock:
            return [a for c in sorted(self.chats.values(), key=lambda c: c.id) for a in c.answers]

    def _pick(self, text: str):
        with self._sim._lock:
            for rule in self._rules:
                if rule.matches(text):
                    outcome = rule.outcomes[min(rule.hits, len(rule.outcomes) - 1)]
                    rule.hits += 1
                    return outcome
        return None


def _chat(sim, id):
    state = sim.chat.chats.get(int(id))
    return None if state is None or state.deleted else state


def _no_chat():
    return reply.json(404, {"reason": REASON_NO_CHAT})


def _is_int(value) -> bool:
    return isinstance(value, int) and not isinstance(value, bool)


def create(sim, req):
    body = req.json
    if not isinstance(body, dict) or any(k in body and not _is_int(body[k]) for k in ("incidentId", "objectId")):
        return reply.json(400, {"reason": simulator.REASON_MALFORMED})
    with sim._lock:
        state = ChatState(next(sim.chat._ids), body)
        sim.chat.chats[state.id] = state
    return reply.json(200, {"chatId": state.id})


async def message(sim, req, id):
    state = _chat(sim, id)
    if state is None:
        return _no_chat()
    body = req.json
    if not isinstance(body, dict) or not isinstance(body.get("message"), str) \
            or not isinstance(body.get("context", {}), dict):
        return reply.json(400, {"reason": simulator.REASON_MALFORMED})
    state.messages.append(body)
    call = ChatCall(req, state, body["message"], body.get("context"))
    outcome = sim.chat._pick(call.message)
    if outcome is None or (isinstance(outcome, Reply) and outcome.kind == "default"):
        outcome = demo_assistant(sim, call)
    while callable(outcome) and not isinstance(outcome, (Reply, Working)):
        outcome = outcome(call)
        if hasattr(outcome, "__await__"):
            outcome = await outcome
    if isinstance(outcome, Working):
        with sim._lock:
            state.statuses = list(outcome.statuses)
        return reply.json(202, {})
    with sim._lock:
        state.statuses = []
    return outcome


def status(sim, req, id):
    state = _chat(sim, id)
    if state is None:
        return _no_chat()
    with sim._lock:
        state.polls += 1
        if not state.statuses:
            item: Any = chat.idle()
        elif len(state.statuses) == 1:
            item = state.statuses[0]
        else:
            item = state.statuses.pop(0)
    return reply.json(200, item(state) if callable(item) else item)


def answer(sim, req, id):
    state = _chat(sim, id)
    if state is None:
        return _no_chat()
    body = req.json
    if not isinstance(body, dict) or not _is_int(body.get("questionId")) \
            or not isinstance(body.get("positive"), bool) or not _is_int(body.get("selectedOption")):
        return reply.json(400, {"reason": simulator.REASON_MALFORMED})
    with sim._lock:
        state.answers.append(body)
    return reply.json(200, {})


def clear(sim, req, id):
    state = _chat(sim, id)
    if state is None:
        return _no_chat()
    with sim._lock:
        state.cleared += 1
        state.messages.clear()
        state.statuses = []
    return reply.json(200, {})


def delete(sim, req, id):
    state = _chat(sim, id)
    if state is None:
        return _no_chat()
    state.deleted = True
    return reply.json(200, {})


def register(sim) -> None:
    sim.chat = Chats(sim)
    sim.add_route("POST", r"/v1/ai/chat", create)
    sim.add_route("DELETE", r"/v1/ai/chat/(?P<id>\d+)", delete)
    sim.add_route("POST", r"/v1/ai/chat/(?P<id>\d+)/message", message)
    sim.add_route("GET", r"/v1/ai/chat/(?P<id>\d+)/status", status)
    sim.add_route("POST", r"/v1/ai/chat/(?P<id>\d+)/answer", answer)
    sim.add_route("POST", r"/v1/ai/chat/(?P<id>\d+)/clear", clear)


# ---------------------------------------------------------------------------------------
# The demo assistant: Markdown reports on the sample tree, one confirmation, one choice
# ---------------------------------------------------------------------------------------
def _cell(text: str) -> str:
    return text.replace("\\", "\\\\").replace("|", "\\|")


def _status_name(code: int) -> str:
    return STATUS_NAMES[code] if 0 <= code < len(STATUS_NAMES) else "Unknown"


def _report(sim, obj: dict | None, incident: int | None) -> str:
    if obj is None:
        nodes = [o for o in sim.objects.objects.values() if o["class"] == "Node"]
        counts = [(name, sum(1 for o in nodes if _status_name(o["status"]) == name)) for name in STATUS_NAMES]
        rows = "\n".join(f"| {name} | {n} |" for name, n in counts if n)
        worst = sorted((o for o in nodes if 2 <= o["status"] <= 4), key=lambda o: (-o["status"], o["id"]))[:3]
        head = f"Here is an overview of incident **[{incident}]** and the network" if incident \
            else "Here is an overview of the network"
        lines = [f"{head}: **{len(nodes)} nodes** are monitored.", "", "| Status | Nodes |", "|---|---|", rows, ""]
        if worst:
            lines.append("The most serious problems are on " + ", ".join(f"*{_cell(o['name'])}*" for o in worst) + ".")
            lines.append("")
        example = worst[0]["id"] if worst else 1
    else:
        children = sorted(sim.objects.children(obj["id"]), key=lambda o: o["id"])[:10]
        lines = [f"## {_cell(obj['name'])}", "",
                 f"**{_cell(obj['name'])}** is a *{obj['class']}* with status **{_status_name(obj['status'])}**."]
        if children:
            lines += ["", "| ID | Name | Class | Status |", "|---|---|---|---|"]
            lines += [f"| {c['id']} | {_cell(c['name'])} | {c['class']} | {_status_name(c['status'])} |"
                      for c in children]
        else:
            lines += ["", "It has no child objects."]
        lines.append("")
        example = obj["id"]
    lines += ["To check it yourself, run this script:", "", "```", f"o = FindObject({example});",
              'println(o.name .. ": " .. o.status);', "```"]
    return "\n".join(lines)


def _context_object(sim, call: ChatCall) -> tuple[dict | None, int | None]:
    context = call.context or {}
    incident = context.get("incidentId") if _is_int(context.get("incidentId")) else None
    obj = sim.objects.get(context["objectId"]) if _is_int(context.get("objectId")) else None
    return obj, incident


def demo_assistant(sim, call: ChatCall) -> Working:
    obj, incident = _context_object(sim, call)
    text = call.message.lower()
    thinking = [chat.processing(), chat.processing("find_objects"), chat.processing("get_object_status")]
    if "confirm" in text:
        target = obj or sim.objects.find("Lab")[0]
        qid = next(sim.chat.question_ids)
        question = chat.confirm(qid, f"Put {target['name']} into maintenance mode?", 2,
                                context=f"Alarms of {target['name']} will be suppressed until maintenance ends.")

        def outcome(state: ChatState) -> dict:
            given = state.last_answer
            if given and given.get("questionId") == qid and given.get("positive"):
                return chat.completed(f"**{_cell(target['name'])}** is now in maintenance mode.\n\n"
                                      "| Object | Maintenance |\n|---|---|\n"
                                      f"| {_cell(target['name'])} | on |\n\n"
                                      "```\nEnterMaintenance(" + str(target["id"]) + ");\n```")
            return chat.completed("Understood, I left everything as it was.")
        return chat.working(*thinking[:2], chat.processing(question=question),
                            chat.processing("enter_maintenance"), outcome)
    if "choose" in text:
        sites = [o for o in sim.objects.objects.values() if o["class"] == "Container"
                 and any(p in {r["id"] for r in sim.objects.children(2)} for p in o["parents"] if type(p) is int)]
        sites = sorted(sites, key=lambda o: o["id"])[:5]
        qid = next(sim.chat.question_ids)
        question = chat.choice(qid, "Which site should I look at?", [s["name"] for s in sites])

        def outcome(state: ChatState) -> dict:
            given = state.last_answer or {}
            n = given.get("selectedOption", -1)
            if given.get("questionId") == qid and given.get("positive") and _is_int(n) and 0 <= n < len(sites):
                return chat.completed(_report(sim, sites[n], incident))
            return chat.completed("No site selected, so I did not look any further.")
        return chat.working(thinking[0], chat.processing(question=question), thinking[2], outcome)
    return chat.working(*thinking, chat.completed(_report(sim, obj, incident)))
