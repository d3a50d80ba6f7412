# SPDX-License-Identifier: Apache-2.0
# The AI assistant against the simulator: requests byte for byte, polling, questions (declined
# without a terminal, answered at a pseudo-terminal), the spinner, Ctrl+C, the AI-mode commands
# and the chat's deletion at exit.
import io
import json
import re
import threading
import time

import pexpect
import pytest

from routes_chat import chat
from simulator import DEFAULT_PASSWORD, DEFAULT_USER, reply

# Through pipes: under Wine too (scripts/test-windows); the runs that need a terminal or signals
# are skipped there.
pytestmark = pytest.mark.wine

SIGN_IN = ("-u", DEFAULT_USER, "-p", DEFAULT_PASSWORD, "--no-save-session")
DECLINING = "Warning: assistant asked a question that requires interactive session, declining\n"
SPINNER_FRAME = re.compile(rb"\r\x1b\[2K\x1b\[36m(.)\x1b\[0m ([^\r]*)")
CLEAR_LINE = b"\r\x1b[2K"


def connecting(sim):
    return f"Connecting to {sim.url}...\n"


def run_orvai(orvshell, sim, *args, stdin=b""):
    return orvshell("-s", sim.url, *SIGN_IN, *args, prog="orvai", stdin=stdin)


def run_shell(orvshell, sim, *lines):
    return orvshell("-s", sim.url, *SIGN_IN, *[arg for line in lines for arg in ("-c", line)])


def chat_requests(sim):
    """(method, path, body) of every assistant request, in order."""
    return [(r.method, r.path, r.body) for r in sim.requests() if r.url_path.startswith("/v1/ai/")]


def chat_exchange(message_body, chat_id=1, created=b"{}", polls=0, answers=()):
    """The requests of one message: creation, message, status polls, answers, deletion."""
    requests = [("POST", "/v1/ai/chat", created), ("POST", f"/v1/ai/chat/{chat_id}/message", message_body)]
    requests += [("GET", f"/v1/ai/chat/{chat_id}/status", b"")] * polls
    for answer in answers:
        requests.append(("POST", f"/v1/ai/chat/{chat_id}/answer", answer))
    return requests + [("DELETE", f"/v1/ai/chat/{chat_id}", b"")]


@pytest.mark.parametrize("args, stdin, created, body", [
    (["hello", "there"], b"", b"{}", b'{"message": "hello there"}'),
    # the whole of piped standard input, trimmed
    ([], b'  line "one"\n\tZ\xc3\xbcrich\n\n', b"{}", b'{"message": "line \\"one\\"\\n\\tZ\xc3\xbcrich"}'),
    (["-i", "55", "hello"], b"", b'{"incidentId": 55}',
     b'{"message": "hello", "context": {"incidentId": 55}}'),
], ids=["arguments", "stdin", "incident"])
def test_one_shot_message_sends_exact_requests_and_deletes_the_chat(sim, orvshell, args, stdin, created, body):
    sim.chat.on(None, chat.answer("**Hello** from *the* assistant"))
    r = run_orvai(orvshell, sim, *args, stdin=stdin)
    assert (r.returncode, r.out, r.err) == (0, "\nHello from the assistant\n", connecting(sim))
    assert chat_requests(sim) == chat_exchange(body, created=created)
    assert sim.chat.chats[1].deleted


def test_answer_shows_hidden_format_characters_by_name(sim, orvshell):
    sim.chat.on(None, chat.answer("**bidi\u202etxt.exe** `\u2066x`"))
    r = run_orvai(orvshell, sim, "hi")
    assert (r.returncode, r.out) == (0, "\nbidi<U+202E>txt.exe <U+2066>x\n")


def test_background_answer_is_polled_with_no_spinner_in_plain_output(sim, orvshell):
    sim.chat.on("work", chat.working(chat.processing(), chat.processing("find_objects"),
                                     chat.processing(question=chat.confirm(0, "not a question")),
                                     chat.completed("# Done\n\nAll `fine`.")))
    r = run_orvai(orvshell, sim, "work")
    assert (r.returncode, r.out, r.err) == (0, "\nDone\n\nAll fine.\n", connecting(sim))
    assert chat_requests(sim) == chat_exchange(b'{"message": "work"}', polls=4)
    assert b"\x1b" not in r.stdout + r.stderr


@pytest.mark.parametrize("outcome, error", [
    (chat.working(chat.failed()), "Request processing failed"),
    (chat.working(chat.failed("")), "Request processing failed"),
    (chat.working(chat.processing(), chat.failed("model overloaded")), "model overloaded"),
    (chat.working(chat.failed("bad\x1b[31m\rtext")), "bad?[31m?text"),
    (chat.working(chat.idle()), "Server is not processing any request"),
    (chat.working({"status": "Completed", "response": "x"}), "Unexpected request status received from server"),
    (chat.working({"response": "x"}), "Unexpected request status received from server"),
    (reply.json(500, {"reason": "down"}), "down"),
    (reply.empty(202), "Empty or malformed response received from server"),
], ids=["error", "error-empty", "error-text", "error-sanitised", "idle", "unknown", "no-status", "http-500",
        "202-empty"])
def test_failed_exchange_prints_one_error_and_still_deletes_the_chat(sim, orvshell, outcome, error):
    sim.chat.on("m", outcome)
    r = run_orvai(orvshell, sim, "m")
    assert (r.returncode, r.out, r.err) == (1, "", connecting(sim) + f"Error: {error}\n")
    assert chat_requests(sim)[-1] == ("DELETE", "/v1/ai/chat/1", b"")


@pytest.mark.parametrize("created, error", [
    ({"chatId": 0}, "Server did not provide chat ID"),
    ({"chatId": "x"}, "Server did not provide chat ID"),
    ({}, "Server did not provide chat ID"),
    ([], "Server did not provide chat ID"),
])
def test_chat_creation_without_identifier_fails(sim, orvshell, created, error):
    sim.override("POST", "/v1/ai/chat", reply.json(200, created), reply.default())
    sim.chat.on(None, chat.answer("ok"))
    r = run_shell(orvshell, sim, "ai first", "ai second")
    assert (r.returncode, r.out, r.err) == (1, "", connecting(sim) + f"Error: {error}\n")
    assert chat_requests(sim) == [("POST", "/v1/ai/chat", b"{}")]


def test_chat_identifier_given_as_text(sim, orvshell):
    sim.override("POST", "/v1/ai/chat", reply.json(200, {"chatId": "12"}))
    sim.override("POST", "/v1/ai/chat/12/message", chat.answer("twelve"))
    sim.override("DELETE", "/v1/ai/chat/12", reply.json(200, {}))
    r = run_orvai(orvshell, sim, "hi")
    assert (r.returncode, r.out) == (0, "\ntwelve\n")
    assert chat_requests(sim) == chat_exchange(b'{"message": "hi"}', chat_id=12)


def test_question_without_a_terminal_is_declined_and_polling_resumes(sim, orvshell):
    sim.chat.on("ask", chat.working(
        chat.processing(question=chat.confirm("0x10", "Reboot \x1b[2Jnow?", 2, context="ctx")),
        lambda state: chat.completed(f"answers: {len(state.answers)}")))
    r = run_orvai(orvshell, sim, "ask")
    assert (r.returncode, r.out) == (0, "\nanswers: 1\n")
    assert r.err == connecting(sim) + DECLINING + "Reboot ?[2Jnow?\n"
    assert chat_requests(sim) == chat_exchange(b'{"message": "ask"}', polls=1, answers=[])[:3] + [
        ("POST", "/v1/ai/chat/1/answer", b'{"questionId": 16, "positive": false, "selectedOption": -1}'),
        ("GET", "/v1/ai/chat/1/status", b""),
        ("DELETE", "/v1/ai/chat/1", b""),
    ]


@pytest.mark.parametrize("second", [
    chat.processing(question=chat.choice(True, "Which?", ["a", 5, "b"])),
    # a server that always has a new question
    lambda state: chat.processing(question=chat.confirm(len(state.answers) + 1, "Again?")),
], ids=["second", "endless"])
def test_question_after_a_declined_one_ends_the_exchange_without_a_terminal(sim, orvshell, second):
    sim.chat.on("ask", chat.working(chat.processing(question=chat.confirm(1, "Again?")), second))
    r = orvshell("-s", sim.url, *SIGN_IN, "ask", prog="orvai", timeout=10)
    assert (r.returncode, r.out) == (1, "")
    assert r.err == connecting(sim) + DECLINING + "Again?\n" + (
        "Error: assistant asked another question after the declined one; questions require interactive session\n")
    assert sim.chat.answers() == [{"questionId": 1, "positive": False, "selectedOption": -1}]
    assert chat_requests(sim)[-1] == ("DELETE", "/v1/ai/chat/1", b"")


def test_question_in_the_immediate_reply_then_the_wait(sim, orvshell):
    sim.chat.on("ask", chat.answer("ignored", question=chat.confirm(5, "Sure?")))
    sim.override("GET", "/v1/ai/chat/1/status", reply.json(200, chat.completed("")))
    r = run_orvai(orvshell, sim, "ask")
    # An empty answer prints nothing and succeeds.
    assert (r.returncode, r.out, r.err) == (0, "", connecting(sim) + DECLINING + "Sure?\n")
    assert sim.chat.answers() == [{"questionId": 5, "positive": False, "selectedOption": -1}]


def test_failed_answer_request_is_reported(sim, orvshell):
    sim.chat.on("ask", chat.answer("", question=chat.confirm(5, "Sure?")))
    sim.override("POST", "/v1/ai/chat/1/answer", reply.json(409, {"reason": "Question expired"}))
    r = run_orvai(orvshell, sim, "ask")
    assert (r.returncode, r.err) == (1, connecting(sim) + DECLINING + "Sure?\nError: Question expired\n")
    assert not any(path.endswith("/status") for _, path, _ in chat_requests(sim))


def test_session_renewed_during_the_wait(sim, orvshell):
    sim.chat.on("m", chat.working(chat.processing(), chat.completed("after renewal")))
    sim.override("GET", "/v1/ai/chat/1/status", reply.default(), reply.json(401, {"reason": "expired"}),
                 reply.default())
    r = run_orvai(orvshell, sim, "m")
    assert (r.returncode, r.out) == (0, "\nafter renewal\n")
    assert r.err == connecting(sim) + "Session is not valid, authentication required\n" + connecting(sim)
    assert [path for _, path, _ in chat_requests(sim)].count("/v1/ai/chat/1/status") == 3
    assert len(sim.requests("POST", "/v1/login")) == 2


@pytest.mark.parametrize("lines, err, code", [
    (["ai", "/incident"], "Error: usage: /incident <id>\n", 1),
    (["ai", "/incident 12abc"], 'Error: invalid incident ID "12abc"\n', 1),
    (["ai", "/incident 0"], 'Error: invalid incident ID "0"\n', 1),
    (["ai", "/incident 0x10", "/status"], "Conversation context set to incident [16]\n", 0),
    (["ai", "/incident 010"], "Conversation context set to incident [8]\n", 0),
    (["ai", "/incident 99999999999"], "Conversation context set to incident [4294967295]\n", 0),
    (["ai", "/incident 7", "/incident"], "Conversation context set to incident [7]\nIncident context cleared\n", 0),
    # before any message there is nothing on the server to clear
    (["ai", "/clear"], "Chat history cleared\n", 0),
])
def test_incident_and_clear_commands(sim, orvshell, lines, err, code):
    r = run_shell(orvshell, sim, *lines)
    assert (r.returncode, r.err) == (code, connecting(sim) + err)
    if "/status" in lines:
        assert "  Incident: 16\n" in r.out
    assert chat_requests(sim) == []


def test_context_follows_the_incident_while_the_chat_stays(sim, orvshell):
    sim.chat.on(None, chat.answer("ok"))
    r = run_shell(orvshell, sim, "ai", "one", "/incident 9", "two", "/clear", "/incident", "three")
    assert (r.returncode, r.out) == (0, "\nok\n" * 3)
    assert r.err == connecting(sim) + ("Conversation context set to incident [9]\nChat history cleared\n"
                                       "Incident context cleared\n")
    assert chat_requests(sim) == [
        ("POST", "/v1/ai/chat", b"{}"),
        ("POST", "/v1/ai/chat/1/message", b'{"message": "one"}'),
        ("POST", "/v1/ai/chat/1/message", b'{"message": "two", "context": {"incidentId": 9}}'),
        ("POST", "/v1/ai/chat/1/clear", b""),
        ("POST", "/v1/ai/chat/1/message", b'{"message": "three"}'),
        ("DELETE", "/v1/ai/chat/1", b""),
    ]


@pytest.mark.parametrize("args, expected", [
    (["-o", "262", "-c", "ai one", "-c", "cd #263", "-c", "ai two", "-c", "cd /", "-c", "ai three"], [
        ("POST", "/v1/ai/chat", b'{"objectId": 262}'),
        ("POST", "/v1/ai/chat/1/message", b'{"message": "one", "context": {"objectId": 262}}'),
        ("POST", "/v1/ai/chat/1/message", b'{"message": "two", "context": {"objectId": 263}}'),
        ("POST", "/v1/ai/chat/1/message", b'{"message": "three"}'),
    ]),
    # an incident hides the current object
    (["-o", "262", "-i", "55", "-c", "ai one"], [
        ("POST", "/v1/ai/chat", b'{"incidentId": 55}'),
        ("POST", "/v1/ai/chat/1/message", b'{"message": "one", "context": {"incidentId": 55}}'),
    ]),
], ids=["object", "incident"])
def test_context_follows_the_current_object(sim, orvshell, args, expected):
    sim.chat.on(None, chat.answer("ok"))
    r = orvshell("-s", sim.url, *SIGN_IN, *args)
    assert (r.returncode, r.out) == (0, "\nok\n" * (len(expected) - 1))
    assert chat_requests(sim) == expected + [("DELETE", "/v1/ai/chat/1", b"")]


def test_deletion_at_exit_never_asks_for_credentials(sim, orvshell):
    sim.chat.on(None, chat.answer("ok"))
    sim.override("DELETE", "/v1/ai/chat/1", reply.json(401, {"reason": "expired"}))
    r = run_orvai(orvshell, sim, "hi")
    assert (r.returncode, r.out, r.err) == (0, "\nok\n", connecting(sim))
    assert len(sim.requests("POST", "/v1/login")) == 1


# At a pseudo-terminal --------------------------------------------------------------------

def start_orvai(orvshell, sim, *args):
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, *args, prog="orvai", timeout=15)
    child.logfile_read = io.BytesIO()
    child.expect_exact(f"{sim.host}:{sim.port}:/ ai>")
    return child


def expect_prompt(child, sim):
    child.expect_exact(f"{sim.host}:{sim.port}:/ ai>")


def finish(child, sim):
    child.sendline("/exit")
    child.expect_exact("Goodbye!")
    child.expect(pexpect.EOF)
    child.wait()
    assert child.exitstatus == 0
    assert sim.chat.chats[1].deleted


def test_spinner_turns_while_the_assistant_works_and_is_cleared_before_the_answer(sim, orvshell):
    sim.chat.on("work", chat.working(chat.processing(), chat.processing(), chat.processing("find_objects"),
                                     chat.processing("find_objects"), chat.completed("**done**")))
    child = start_orvai(orvshell, sim)
    child.sendline("work")
    child.expect_exact("done")
    expect_prompt(child, sim)
    output = child.logfile_read.getvalue()
    exchange = output[output.index(b"work\r\n") + len(b"work\r\n"):output.index(b"done")]
    frames = SPINNER_FRAME.findall(exchange)
    assert len(frames) >= 6, exchange
    # Frames turn in order, and a new text does not restart the spinner.
    assert b"".join(frame for frame, _ in frames) == (b"-\\|/" * len(frames))[:len(frames)]
    texts = [text for _, text in frames]
    assert texts[0] == b"Thinking..." and texts[-1] == b"Executing find_objects..."
    assert texts == sorted(texts, key=lambda t: t != b"Thinking...")
    # Nothing but frames before the answer, the last of them cleared.
    rest = SPINNER_FRAME.sub(b"", exchange)
    assert rest.startswith(CLEAR_LINE + b"\r\n\x1b["), rest
    finish(child, sim)


def test_spinner_fits_a_narrow_terminal_and_follows_a_new_width(sim, orvshell):
    resized = threading.Event()
    working = chat.processing("find_objects")
    sim.chat.on("work", chat.working(working, lambda state: chat.completed("done") if resized.is_set() else working))
    child = start_orvai(orvshell, sim)
    child.setwinsize(24, 20)
    child.sendline("work")
    # 20 columns: the spinner and its blank, 17 columns of text, the last column free.
    child.expect_exact(b"\x1b[36m-\x1b[0m Executing find_ob\r")
    child.setwinsize(24, 60)
    child.expect_exact(b"\x1b[0m Executing find_objects...\r")
    resized.set()
    child.expect_exact("done")
    output = child.logfile_read.getvalue()
    frames = SPINNER_FRAME.findall(output[output.index(b"work\r\n"):output.index(b"done")])
    # Never wider than the terminal at the time: cut, or whole once the terminal is wider.
    assert {text for _, text in frames} == {b"Executing find_ob", b"Executing find_objects..."}, frames
    expect_prompt(child, sim)
    finish(child, sim)


def test_no_spinner_at_a_terminal_in_plain_output(sim, orvshell):
    sim.chat.on("work", chat.working(chat.processing(), chat.processing(), chat.completed("done")))
    child = start_orvai(orvshell, sim, "--plain")
    child.sendline("work")
    child.expect_exact("\r\ndone\r\n")
    expect_prompt(child, sim)
    output = child.logfile_read.getvalue()
    assert b"Thinking" not in output and b"\x1b[2K" not in output and b"\x1b[36m" not in output
    finish(child, sim)


CONFIRM = chat.confirm(42, "Put Lab into\x1b[2J maintenance?", 2, context="Alarms are suppressed")
CHOICE = chat.choice(43, "Which site?", ["Zürich", 7, "London", "Paris"])


@pytest.mark.parametrize("question, steps, answer", [
    (CONFIRM, [("x", 'Error: enter "confirm" or "cancel"'), ("", 'Error: enter "confirm" or "cancel"'),
               (" C ", "Responded: confirm")],
     {"questionId": 42, "positive": True, "selectedOption": -1}),
    (CONFIRM, [("cancel", "Responded: cancel")], {"questionId": 42, "positive": False, "selectedOption": -1}),
    (CONFIRM, [("Yes", "Responded: confirm")], {"questionId": 42, "positive": True, "selectedOption": -1}),
    (CONFIRM, [("n", "Responded: cancel")], {"questionId": 42, "positive": False, "selectedOption": -1}),
    (CHOICE, [("4", "Error: enter number between 1 and 3"), ("2x", "Error: enter number between 1 and 3"),
              ("+2", "Selected: London")],
     {"questionId": 43, "positive": True, "selectedOption": 1}),
    (CHOICE, [("PA", "Selected: Paris")], {"questionId": 43, "positive": True, "selectedOption": 2}),
    (CHOICE, [("", "Question declined")], {"questionId": 43, "positive": False, "selectedOption": -1}),
    (CHOICE, [("\x04", "Question declined")], {"questionId": 43, "positive": False, "selectedOption": -1}),
], ids=["confirm-after-retries", "cancel", "yes", "no", "choice-after-retries", "choice-by-text", "empty-choice",
        "end-of-input"])
def test_questions_are_asked_at_a_terminal(sim, orvshell, question, steps, answer):
    sim.chat.on("ask", chat.working(chat.processing(question=question),
                                    lambda state: chat.completed(f"answer {json.dumps(state.last_answer)}")))
    child = start_orvai(orvshell, sim)
    child.sendline("ask")
    block = "\x1b[34;1mAI assistant is asking:\x1b[0m\r\n"
    if question is CONFIRM:
        block += ("Put Lab into?[2J maintenance?\r\n\r\n\x1b[90mContext: \x1b[0m\x1b[90mAlarms are suppressed"
                  "\x1b[0m\r\n\r\n")
        prompt = "[confirm/cancel]: "
    else:
        block += "Which site?\r\n\r\nOptions:\r\n  1. Zürich\r\n  2. London\r\n  3. Paris\r\n\r\n"
        prompt = "Enter choice (1-3): "
    child.expect_exact((block + prompt).encode())
    for typed, expected in steps:
        if typed.endswith("\x04"):
            child.send(typed)
        else:
            child.sendline(typed)
        child.expect_exact(expected.encode())
    child.expect_exact("answer")
    expect_prompt(child, sim)
    assert sim.chat.answers() == [answer]
    finish(child, sim)


def test_ctrl_c_cancels_the_wait_and_the_session_goes_on(sim, orvshell):
    sim.chat.on("never", chat.working(chat.processing()))
    sim.chat.on("next", chat.answer("still here"))
    child = start_orvai(orvshell, sim)
    child.sendline("never")
    child.expect_exact("Thinking...")
    # Pressed while the client sleeps between two status polls: that sleep ends at once.
    sim.wait_for_request("GET", "/v1/ai/chat/1/status", count=sim.chat.chats[1].polls + 1)
    time.sleep(0.1)
    started = time.monotonic()
    child.sendintr()
    child.expect_exact("\x1b[31;1mError: Request cancelled\x1b[0m")
    assert time.monotonic() - started < 0.3
    expect_prompt(child, sim)
    polls = sim.chat.chats[1].polls
    child.sendline("next")
    child.expect_exact("still here")
    expect_prompt(child, sim)
    assert sim.chat.chats[1].polls == polls
    finish(child, sim)


def test_next_message_creates_the_chat_after_a_failed_creation(sim, orvshell):
    sim.override("POST", "/v1/ai/chat", reply.json(200, {"chatId": 0}), reply.default())
    sim.chat.on(None, chat.answer("created now"))
    child = start_orvai(orvshell, sim)
    child.sendline("first")
    child.expect_exact("Error: Server did not provide chat ID")
    expect_prompt(child, sim)
    child.sendline("second")
    child.expect_exact("created now")
    expect_prompt(child, sim)
    assert [path for _, path, _ in chat_requests(sim)] == ["/v1/ai/chat", "/v1/ai/chat", "/v1/ai/chat/1/message"]
    finish(child, sim)
