# SPDX-License-Identifier: Apache-2.0
# Sign-in of the real program against the simulator: credentials, login, saved sessions and
# re-login, with pipes and at a pseudo-terminal.
import fcntl
import json
import os
import re
import socket
import stat
import subprocess
import time

import pexpect
import pytest

import harness
from simulator import reply

# Through pipes: under Wine too (scripts/test-windows); the runs that need a terminal or signals
# are skipped there, and so are those that depend on POSIX file modes, locks or process lists.
pytestmark = pytest.mark.wine
# Runs that start the Linux program at a pseudo-terminal themselves.
OWN_TERMINAL = pytest.mark.skipif(bool(harness.WINE_RUN), reason="a pseudo-terminal is not tested under Wine")

PASSWORD = "orvane-demo"
FAILED = 2
# A token that, sent as it is, would end its header, add another and start a second request.
SMUGGLING_TOKEN = "a\r\nContent-Length: 0\r\n\r\nGET /v1/smuggled HTTP/1.1\r\nX-Y: z"


def creds(user="admin", password=PASSWORD):
    return ["-u", user, "-p", password]


def write_sessions(orvshell, content):
    """Writes sessions.json; a dict is written the way the program writes it."""
    orvshell.sessions_file.parent.mkdir(parents=True, exist_ok=True)
    text = json.dumps(content, indent=2) if isinstance(content, dict) else content
    orvshell.sessions_file.write_text(text)
    return text


def saved_entry(token, age=0, user="admin"):
    """An entry as the program saves it; user=None: as versions before the user was recorded."""
    entry = {"token": token, "savedAt": int(time.time()) - age}
    if user is not None:
        entry["user"] = user
    return entry


def requests_seen(sim):
    return [(r.method, r.path, r.token) for r in sim.requests()]


def assert_no_secret(output, *secrets):
    for secret in secrets:
        assert secret.encode() not in output


def assert_saved_file(orvshell, sim, token, before, others=None, user="admin"):
    """The file holds the other servers' entries as they were, then this server's fresh one."""
    path = orvshell.sessions_file
    if not harness.WINE_RUN:  # on Windows an access list, not a mode, keeps it private
        assert stat.S_IMODE(path.stat().st_mode) == 0o600
    text = path.read_text()
    entries = json.loads(text)
    saved_at = entries[sim.url]["savedAt"]
    assert before <= saved_at <= time.time()
    expected = dict(others or {})
    expected[sim.url] = {"token": token, "savedAt": saved_at, "user": user}
    assert text == json.dumps(expected, indent=2)


# ---- login with given credentials -------------------------------------------------------

@pytest.mark.parametrize("args, env", [
    (creds(), None),
    ([], {"ORVANE_USER": "admin", "ORVANE_PASSWORD": PASSWORD}),
], ids=["options", "environment"])
def test_login_saves_the_session(sim, orvshell, args, env):
    before = int(time.time())
    r = orvshell("-s", sim.url, *args, env=env)
    assert (r.returncode, r.err) == (0, f"Connecting to {sim.url}...\n")
    [login] = sim.requests("POST", "/v1/login")
    assert login.json == {"username": "admin", "password": PASSWORD}
    [token] = sim.issued_tokens
    assert_saved_file(orvshell, sim, token, before)
    assert_no_secret(r.stdout + r.stderr, token, PASSWORD)


@pytest.mark.parametrize("password_args, env", [
    (["-p", ""], {"ORVANE_PASSWORD": "not this one"}),
    ([], {"ORVANE_PASSWORD": ""}),
], ids=["option", "environment"])
def test_empty_password_is_sent_without_asking(sim, orvshell, password_args, env):
    sim.add_user("blank", "")
    r = orvshell("-s", sim.url, "-u", "blank", *password_args, env=env)
    assert (r.returncode, r.err) == (0, f"Connecting to {sim.url}...\n")
    assert [q.json for q in sim.requests()] == [{"username": "blank", "password": ""}]


LOGIN_FAILURES = [
    # id, set-up of the server, extra arguments, expected error line
    ("wrong-password", None, creds(password="wrong"), "Invalid user name or password"),
    ("two-factor", None, creds(user="totp-user"),
     "Two-factor authentication is required but not supported by this tool"),
    ("no-token", lambda sim: sim.override("POST", "/v1/login", reply.json(200, {"tok": "x"})), creds(),
     "Server did not provide access token"),
    ("server-error-text", lambda sim: sim.override("POST", "/v1/login", reply.text(502, "bad gateway")), creds(),
     "bad gateway"),
    ("token-too-long", lambda sim: sim.override("POST", "/v1/login", reply.json(200, {"token": "t" * 8169})),
     creds(), "Server provided an access token longer than 8168 bytes"),
    ("token-with-line-ends",
     lambda sim: sim.override("POST", "/v1/login", reply.json(200, {"token": SMUGGLING_TOKEN})), creds(),
     "server provided an access token with characters not allowed in a token"),
    # Server text cannot drive the terminal: its control characters arrive as "?".
    ("reason-with-escapes", lambda sim: sim.override("POST", "/v1/login", reply.json(
        401, {"reason": "\x1b]0;pwned\x07denied\x1b[2J\u009b31m\tnow\r"})), creds(),
     "?]0;pwned?denied?[2J?31m\tnow?"),
    ("raw-body-with-escapes", lambda sim: sim.override("POST", "/v1/login", reply.text(
        502, b"\x1b[31mdown\x7f")), creds(), "?[31mdown?"),
    # The credentials must not follow the server's redirect to another port.
    ("redirected-elsewhere", lambda sim: sim.override("POST", "/v1/login", reply.text(
        307, "", headers={"Location": "http://127.0.0.1:1/v1/login"})), creds(),
     "Redirect to http://127.0.0.1:1/v1/login refused: not the same scheme, host and port"),
]


@pytest.mark.parametrize("setup, args, error", [c[1:] for c in LOGIN_FAILURES], ids=[c[0] for c in LOGIN_FAILURES])
def test_failed_login_ends_with_the_server_reason(sim, orvshell, setup, args, error):
    if setup:
        setup(sim)
    r = orvshell("-s", sim.url, *args)
    assert (r.returncode, r.out, r.err) == (FAILED, "", f"Connecting to {sim.url}...\nError: {error}\n")
    assert len(sim.requests("POST", "/v1/login")) == 1
    assert not orvshell.sessions_file.exists()


@pytest.mark.parametrize("user, password, error", [
    (b"admin", b"caf\xe9", "Password is not valid UTF-8"),
    (b"\xff", b"orvane-demo", "User name is not valid UTF-8"),
    (b"\xc3", b"\xc3", "User name is not valid UTF-8"),
], ids=["password", "user-name", "both"])
def test_credentials_that_are_not_utf8_are_not_sent(sim, orvshell, user, password, error):
    if harness.WINE_RUN:
        pytest.skip("arguments are Unicode text on Windows")
    r = orvshell("-s", sim.url, "-u", os.fsdecode(user), "-p", os.fsdecode(password))
    assert (r.returncode, r.out, r.err) == (FAILED, "", f"Connecting to {sim.url}...\nError: {error}\n")
    assert sim.log == []


@pytest.mark.parametrize("args, error", [
    ([], "user name is not specified (use -u option or ORVANE_USER environment variable)"),
    (["-u", "admin"], "password is not specified (use -p option or ORVANE_PASSWORD environment variable)"),
    (["-p", PASSWORD], "user name is not specified (use -u option or ORVANE_USER environment variable)"),
], ids=["nothing", "no-password", "no-user"])
def test_missing_credentials_without_a_terminal(sim, orvshell, args, error):
    r = orvshell("-s", sim.url, *args)
    assert (r.returncode, r.out, r.err) == (FAILED, "", f"Error: {error}\n")
    assert sim.log == []


def test_unreachable_server(orvshell):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        url = f"http://127.0.0.1:{s.getsockname()[1]}"
    # Nothing listens on the port any more.
    r = orvshell("-s", url + "/", *creds())
    assert (r.returncode, r.err) == (FAILED, f"Connecting to {url}...\nError: Couldn't connect to server\n")


# ---- saved sessions ----------------------------------------------------------------------

# Another server's live entry (saved "in the future", so it never expires), written back as read.
OTHER = {"https://other.example": {"token": "other-token", "savedAt": 4102444800, "note": [1, None]}}
# Another server's expired entry: gone whenever the file is written.
STALE = {"https://stale.example": {"token": "stale-token", "savedAt": 5}}


@pytest.mark.parametrize("server_suffix", ["", "/", "//"])
def test_saved_session_is_used_without_login(sim, orvshell, server_suffix):
    token = sim.issue_token("admin", "saved-token-1")
    text = write_sessions(orvshell, {**OTHER, sim.url: saved_entry(token, age=14399 - 60)})
    r = orvshell("-s", sim.url + server_suffix)
    assert (r.returncode, r.err) == (0, f"Using saved session for {sim.url}\n")
    assert requests_seen(sim) == [("GET", "/v1/status", token)]
    assert orvshell.sessions_file.read_text() == text
    assert_no_secret(r.stdout + r.stderr, token)


@pytest.mark.parametrize("content", [
    lambda url: {**OTHER, **STALE, url: saved_entry("old-token", age=14400)},
    lambda url: {url: {"token": "old-token"}},
    lambda url: {url: {"token": 17, "savedAt": int(time.time())}},
    lambda url: {**OTHER, url: saved_entry("t" * 8169)},
], ids=["expired", "no-savedAt", "token-not-text", "token-too-long"])
def test_unusable_session_file_leads_to_login_and_is_replaced(sim, orvshell, content):
    content = content(sim.url)
    write_sessions(orvshell, content)
    before = int(time.time())
    r = orvshell("-s", sim.url, *creds())
    assert (r.returncode, r.err) == (0, f"Connecting to {sim.url}...\n")
    assert [(m, p) for m, p, _ in requests_seen(sim)] == [("POST", "/v1/login")]
    others = OTHER if isinstance(content, dict) and OTHER.keys() <= content.keys() else None
    assert_saved_file(orvshell, sim, sim.issued_tokens[0], before, others)


def test_saved_token_that_could_end_its_header_is_removed(sim, orvshell):
    write_sessions(orvshell, {**OTHER, sim.url: saved_entry(SMUGGLING_TOKEN)})
    before = int(time.time())
    r = orvshell("-s", sim.url, *creds())
    assert (r.returncode, r.err) == (0, f"Warning: saved session for {sim.url} has an invalid token and was removed\n"
                                        f"Connecting to {sim.url}...\n")
    assert [(m, p) for m, p, _ in requests_seen(sim)] == [("POST", "/v1/login")]
    assert_saved_file(orvshell, sim, sim.issued_tokens[0], before, OTHER)


def test_every_damaged_session_file_is_kept_aside_with_one_warning(sim, orvshell):
    for content, kept_name in (("[1, 2]", "sessions.json.damaged"), ("{not json", "sessions.json.damaged-2")):
        write_sessions(orvshell, content)
        kept = orvshell.sessions_file.with_name(kept_name)
        before = int(time.time())
        r = orvshell("-s", sim.url, *creds())
        shown, shown_kept = orvshell.shown_user_file("sessions.json"), orvshell.shown_user_file(kept_name)
        assert (r.returncode, r.err) == (0, f"Warning: session file {shown} was damaged and has "
                                            f"been moved to {shown_kept}\nConnecting to {sim.url}...\n")
        assert kept.read_text() == content
        assert_saved_file(orvshell, sim, sim.issued_tokens[-1], before)
    assert orvshell.sessions_file.with_name("sessions.json.damaged").read_text() == "[1, 2]"
    again = orvshell("-s", sim.url)
    assert (again.returncode, again.err) == (0, f"Using saved session for {sim.url}\n")


def test_session_file_too_large_to_read_is_left_as_it_is(sim, orvshell):
    # Other servers' tokens in a file padded past 16 MiB: the run signs in, but saves nothing over it.
    text = write_sessions(orvshell, json.dumps({**OTHER, "pad": "x" * (17 << 20)}))
    r = orvshell("-s", sim.url, *creds())
    shown = orvshell.shown_user_file("sessions.json")
    assert (r.returncode, r.err) == (0, f"Warning: session file {shown} is larger than 16 MiB; "
                                        "it is left as it is and no session is saved\n"
                                        f"Connecting to {sim.url}...\n")
    assert orvshell.sessions_file.read_text() == text


def test_loose_permissions_are_tightened(sim, orvshell):
    if harness.WINE_RUN:
        pytest.skip("file modes: Windows keeps the folder private through its access list")
    token = sim.issue_token("admin", "saved-token-loose")
    text = write_sessions(orvshell, {sim.url: saved_entry(token)})
    folder = orvshell.sessions_file.parent
    os.chmod(folder, 0o755)
    os.chmod(orvshell.sessions_file, 0o644)
    r = orvshell("-s", sim.url)
    assert (r.returncode, r.err) == (0, f"Using saved session for {sim.url}\n")
    assert stat.S_IMODE(folder.stat().st_mode) == 0o700
    assert stat.S_IMODE(orvshell.sessions_file.stat().st_mode) == 0o600
    assert orvshell.sessions_file.read_text() == text


def test_rejected_token_without_credentials_drops_the_entry(sim, orvshell):
    write_sessions(orvshell, {**OTHER, sim.url: saved_entry("revoked-token")})
    r = orvshell("-s", sim.url)
    assert (r.returncode, r.out) == (FAILED, "")
    assert r.err == (f"Using saved session for {sim.url}\n"
                     "Session is not valid, authentication required\n"
                     "Error: user name is not specified (use -u option or ORVANE_USER environment variable)\n")
    assert requests_seen(sim) == [("GET", "/v1/status", "revoked-token")]
    assert orvshell.sessions_file.read_text() == json.dumps(OTHER, indent=2)


def test_rejected_token_with_credentials_logs_in_again(sim, orvshell):
    write_sessions(orvshell, {**OTHER, sim.url: saved_entry("revoked-token")})
    before = int(time.time())
    r = orvshell("-s", sim.url, *creds())
    assert r.returncode == 0
    assert r.err == (f"Using saved session for {sim.url}\n"
                     "Session is not valid, authentication required\n"
                     f"Connecting to {sim.url}...\n")
    [token] = sim.issued_tokens
    assert requests_seen(sim) == [("GET", "/v1/status", "revoked-token"), ("POST", "/v1/login", None),
                                  ("GET", "/v1/status", token)]
    assert_saved_file(orvshell, sim, token, before, OTHER)
    assert_no_secret(r.stdout + r.stderr, token, PASSWORD)


def test_failed_re_login_is_reported_once(sim, orvshell):
    write_sessions(orvshell, {sim.url: saved_entry("revoked-token", user="totp-user")})
    r = orvshell("-s", sim.url, *creds(user="totp-user"))
    assert r.returncode == FAILED
    assert r.err == (f"Using saved session for {sim.url}\n"
                     "Session is not valid, authentication required\n"
                     f"Connecting to {sim.url}...\n"
                     "Error: Two-factor authentication is required but not supported by this tool\n")


# A session that ends during a command and cannot be renewed: one error, the renewal's.
@pytest.mark.parametrize("args,error", [
    ([], "user name is not specified (use -u option or ORVANE_USER environment variable)"),
    (creds(user="totp-user"), "Two-factor authentication is required but not supported by this tool"),
], ids=["no user name", "login refused"])
def test_failed_renewal_during_a_command_is_reported_once(sim, orvshell, args, error):
    # Saved for the user the run names (when it names one), so it is used.
    user = args[1] if args else "admin"
    write_sessions(orvshell, {sim.url: saved_entry(sim.issue_token(user, "saved-token-4"), user=user)})
    sim.override("GET", "/v1/objects", reply.json(401, {"reason": "Session expired"}))
    r = orvshell("-s", sim.url, *args, "-c", "ls")
    connecting = f"Connecting to {sim.url}...\n" if args else ""
    assert (r.returncode, r.out) == (FAILED, "")
    assert r.err == (f"Using saved session for {sim.url}\n"
                     "Session is not valid, authentication required\n"
                     f"{connecting}Error: {error}\n")


# A proxy that refuses the token's header, or a failing server, must not end every run.
@pytest.mark.parametrize("refusal", [
    reply.json(500, {"reason": "Database unavailable"}),
    reply.text(400, "<html><head><title>400 Request Header Or Cookie Too Large</title></head></html>"),
    reply.text(431, ""),
], ids=["500", "400", "431"])
def test_saved_session_refused_otherwise_signs_in_again(sim, orvshell, refusal):
    write_sessions(orvshell, {**OTHER, sim.url: saved_entry(sim.issue_token("admin", "saved-token-2"))})
    sim.override("GET", "/v1/status", refusal, reply.default())
    before = int(time.time())
    r = orvshell("-s", sim.url, *creds())
    assert (r.returncode, r.err) == (0, f"Using saved session for {sim.url}\n"
                                        "Session is not valid, authentication required\n"
                                        f"Connecting to {sim.url}...\n")
    [token] = sim.issued_tokens
    assert_saved_file(orvshell, sim, token, before, OTHER)


def test_saved_session_refused_otherwise_without_credentials_suggests_clearing(sim, orvshell):
    text = write_sessions(orvshell, {sim.url: saved_entry(sim.issue_token("admin", "saved-token-3"))})
    sim.override("GET", "/v1/status", reply.text(431, ""))
    r = orvshell("-s", sim.url, "-u", "admin")
    assert (r.returncode, r.err) == (FAILED, f"Using saved session for {sim.url}\nError: HTTP error 431 (GET /v1/status)\n"
                                             "to sign in again, forget the saved session with --clear-session\n")
    assert sim.requests("POST", "/v1/login") == []
    assert orvshell.sessions_file.read_text() == text


@pytest.mark.parametrize("saved", [True, False], ids=["with-entry", "without-entry"])
def test_clear_session_sends_nothing(sim, orvshell, saved):
    if saved:
        write_sessions(orvshell, {sim.url: saved_entry("t"), **OTHER})
    r = orvshell("-s", sim.url + "/", "--clear-session")
    assert (r.returncode, r.out, r.err) == (0, "", f"Saved session for {sim.url} deleted\n")
    assert sim.log == []
    if saved:
        assert orvshell.sessions_file.read_text() == json.dumps(OTHER, indent=2)
    else:
        assert not orvshell.sessions_file.exists()


def test_no_save_session_neither_reads_nor_writes(sim, orvshell):
    token = sim.issue_token("admin", "saved-token-3")
    text = write_sessions(orvshell, {sim.url: saved_entry(token)})
    r = orvshell("-s", sim.url, *creds(), "--no-save-session")
    assert (r.returncode, r.err) == (0, f"Connecting to {sim.url}...\n")
    assert [(m, p) for m, p, _ in requests_seen(sim)] == [("POST", "/v1/login")]
    assert orvshell.sessions_file.read_text() == text


def test_no_save_session_saves_nothing(sim, orvshell):
    r = orvshell("-s", sim.url, *creds(), "--no-save-session")
    assert r.returncode == 0
    assert not orvshell.sessions_file.exists()


# ---- sessions belong to a user -----------------------------------------------------------

def status_user(output):
    """The user line of "status", None when it shows none."""
    found = re.search(r"^  User:     (.*)$", output, re.M)
    return found.group(1) if found else None


# (entry's user, arguments, whether the saved token is used, the user "status" shows)
OWNERSHIP = [
    ("admin", [], True, "admin"),
    ("admin", ["-u", "admin"], True, "admin"),
    ("admin", ["-u", "bob", "-p", "bob-pw"], False, "bob"),
    # ORVANE_USER names the user as -u does
    ("admin", ["ENV:bob", "-p", "bob-pw"], False, "bob"),
    # saved by a version that did not record the user: whose it is is unknown
    (None, [], True, None),
    (None, ["-u", "admin", "-p", PASSWORD], False, "admin"),
]


@pytest.mark.parametrize("entry_user, args, reused, shown", OWNERSHIP,
                         ids=["same-user-implied", "same-user-named", "other-user", "other-user-by-environment",
                              "old-entry-no-user", "old-entry-user-named"])
def test_saved_session_is_used_only_for_its_user(sim, orvshell, entry_user, args, reused, shown):
    sim.add_user("bob", "bob-pw")
    token = sim.issue_token("admin", "saved-admin-token")
    text = write_sessions(orvshell, {**OTHER, sim.url: saved_entry(token, user=entry_user)})
    env = {"ORVANE_USER": a[4:] for a in args if a.startswith("ENV:")}
    args = [a for a in args if not a.startswith("ENV:")]
    before = int(time.time())
    r = orvshell("-s", sim.url, *args, "-c", "status", env=env)
    assert r.returncode == 0
    assert status_user(r.out) == shown
    if reused:
        assert r.err == f"Using saved session for {sim.url}\n"
        assert requests_seen(sim) == [("GET", "/v1/status", token)]
        assert orvshell.sessions_file.read_text() == text
    else:
        assert r.err == f"Connecting to {sim.url}...\n"
        [login] = sim.requests("POST", "/v1/login")
        assert login.json["username"] == shown
        assert all(t != token for _, _, t in requests_seen(sim))
        assert_saved_file(orvshell, sim, sim.issued_tokens[0], before, OTHER, user=shown)


def test_failed_sign_in_as_another_user_keeps_the_saved_session(sim, orvshell):
    token = sim.issue_token("admin", "saved-admin-token")
    text = write_sessions(orvshell, {sim.url: saved_entry(token)})
    r = orvshell("-s", sim.url, "-u", "bob", "-p", "wrong", "-c", "status")
    assert (r.returncode, r.out) == (FAILED, "")
    assert r.err == f"Connecting to {sim.url}...\nError: Invalid user name or password\n"
    assert [(m, p, t) for m, p, t in requests_seen(sim)] == [("POST", "/v1/login", None)]
    assert orvshell.sessions_file.read_text() == text
    # The saved session still serves its own user.
    again = orvshell("-s", sim.url, "-c", "status")
    assert (again.returncode, status_user(again.out)) == (0, "admin")


# ---- a token from the environment ---------------------------------------------------------

def given_token(token):
    return {"ORVANE_TOKEN": token}


def using_token(sim):
    return f"Using access token from ORVANE_TOKEN for {sim.url}\n"


REJECTED_TOKEN = ("Error: access token from ORVANE_TOKEN was not accepted "
                  "(set a valid one, or give -u and -p to sign in)\n")


def test_token_from_the_environment_is_used_and_never_saved(sim, orvshell):
    token = sim.issue_token("admin", "env-token-1")
    # A saved session of the server is neither used nor touched.
    text = write_sessions(orvshell, {**OTHER, sim.url: saved_entry(sim.issue_token("admin", "saved-1"))})
    r = orvshell("-s", sim.url, "-c", "ls", "-c", "status", env=given_token(token))
    assert (r.returncode, r.err) == (0, using_token(sim))
    assert "Infrastructure Services" in r.out
    # whose token it is cannot be known
    assert status_user(r.out) is None
    assert requests_seen(sim) == [("GET", "/v1/status", token), ("GET", "/v1/objects", token)]
    assert orvshell.sessions_file.read_text() == text
    assert_no_secret(r.stdout + r.stderr, token)


@pytest.mark.parametrize("when", ["at-start", "during-a-command"])
def test_rejected_environment_token_without_credentials_fails_with_2(sim, orvshell, when):
    token = sim.issue_token("admin", "env-token-2")
    if when == "at-start":
        sim.revoke_token(token)
    else:
        sim.override("GET", "/v1/objects", reply.json(401, {"reason": "Session expired"}))
    r = orvshell("-s", sim.url, "-c", "ls", "-c", "pwd", env=given_token(token))
    assert (r.returncode, r.out) == (FAILED, "")
    assert r.err == using_token(sim) + REJECTED_TOKEN
    assert sim.requests("POST", "/v1/login") == []
    assert not orvshell.sessions_file.exists()
    assert_no_secret(r.stdout + r.stderr, token)


@pytest.mark.parametrize("credentials, env", [
    (creds(), {}),
    ([], {"ORVANE_USER": "admin", "ORVANE_PASSWORD": PASSWORD}),
], ids=["options", "environment"])
def test_rejected_environment_token_with_credentials_signs_in_and_saves_nothing(sim, orvshell, credentials, env):
    r = orvshell("-s", sim.url, *credentials, "-c", "status", env={**env, **given_token("revoked-env-token")})
    assert r.returncode == 0
    assert r.err == (using_token(sim) + "Session is not valid, authentication required\n"
                     f"Connecting to {sim.url}...\n")
    assert status_user(r.out) == "admin"
    [new] = sim.issued_tokens
    assert requests_seen(sim) == [("GET", "/v1/status", "revoked-env-token"), ("POST", "/v1/login", None),
                                  ("GET", "/v1/status", new)]
    assert not orvshell.sessions_file.exists()


@pytest.mark.parametrize("token, error", [
    (SMUGGLING_TOKEN, "ORVANE_TOKEN holds characters not allowed in an access token"),
    ("t" * 8169, "ORVANE_TOKEN holds an access token longer than 8168 bytes"),
], ids=["line-ends", "too-long"])
def test_unusable_environment_token_is_refused_unsent(sim, orvshell, token, error):
    r = orvshell("-s", sim.url, *creds(), "-c", "pwd", env=given_token(token))
    assert (r.returncode, r.out, r.err) == (1, "", f"Error: {error}\n")
    assert sim.log == []


def test_empty_environment_token_counts_as_unset(sim, orvshell):
    r = orvshell("-s", sim.url, *creds(), "-c", "pwd", env=given_token(""))
    assert (r.returncode, r.out, r.err) == (0, "/\n", f"Connecting to {sim.url}...\n")


def hold_session_lock(orvshell):
    """Holds the session file's lock as another run would; released when the file is closed."""
    if harness.WINE_RUN:
        pytest.skip("Wine does not see a lock that a Linux process holds")
    lock = orvshell.sessions_file.with_name("sessions.json.lock")
    lock.parent.mkdir(parents=True, exist_ok=True)
    held = open(lock, "w")
    fcntl.flock(held, fcntl.LOCK_EX)
    return held


def test_session_file_locked_by_another_run_is_left_after_a_few_seconds(sim, orvshell):
    text = write_sessions(orvshell, {**OTHER, sim.url: saved_entry(sim.issue_token("admin", "saved-token-4"))})
    with hold_session_lock(orvshell):
        started = time.monotonic()
        r = orvshell("-s", sim.url, *creds(), "-c", "pwd", timeout=15)
        waited = time.monotonic() - started
    assert (r.returncode, r.out) == (0, "/\n")
    assert r.err == (f"Warning: session file {orvshell.sessions_file} is locked by another run; it is left as it "
                     f"is and no session is saved\nConnecting to {sim.url}...\n")
    assert 2.9 <= waited < 10
    assert orvshell.sessions_file.read_text() == text


def run_on_read_only_appdata(orvshell, *args):
    """Runs the program with the per-user folder on a read-only mount (root writes through any
    file mode)."""
    if harness.WINE_RUN:
        pytest.skip("a read-only mount under the Wine prefix's drive")
    orvshell.appdata.joinpath("orvshell").mkdir(parents=True, exist_ok=True)
    script = 'mount --bind -o ro "$1" "$1" || exit 125; shift; exec "$@"'
    argv = ["unshare", "--mount", "bash", "-c", script, "bash", str(orvshell.appdata), str(orvshell.bin), *args]
    return subprocess.run(argv, input=b"", capture_output=True, env=orvshell.env(), timeout=30)


def test_read_only_appdata_still_logs_in(sim, orvshell):
    r = run_on_read_only_appdata(orvshell, "-s", sim.url, *creds())
    assert (r.returncode, r.stderr.decode()) == (
        0, f"Connecting to {sim.url}...\nWarning: cannot save session for {sim.url}\n")
    assert os.listdir(orvshell.appdata / "orvshell") == []


def test_clear_session_that_cannot_be_written_fails(sim, orvshell):
    text = write_sessions(orvshell, {sim.url: saved_entry("t"), **OTHER})
    r = run_on_read_only_appdata(orvshell, "-s", sim.url, "--clear-session")
    assert (r.returncode, r.stderr.decode()) == (1, f"Error: cannot delete saved session for {sim.url}\n")
    assert orvshell.sessions_file.read_text() == text


# ---- at a terminal -----------------------------------------------------------------------

def spawn(orvshell, *args, **kwargs):
    child = orvshell.spawn(*args, **kwargs)
    child.logfile_read = _Transcript()
    return child


class _Transcript:
    """Everything the program wrote to the terminal (pexpect's read log)."""

    def __init__(self):
        self.data = b""

    def write(self, data):
        self.data += data

    def flush(self):
        pass


def finish(child):
    child.expect(pexpect.EOF)
    child.wait()
    return child.exitstatus


def enter_credentials(child, url, user, password):
    child.expect_exact(f"User name for {url}: ")
    child.sendline(user)
    child.expect_exact(f"Password for {user}@{url}: ")
    child.sendline(password)


def after_password_prompt(child, url, user):
    transcript = child.logfile_read.data
    prompt = f"Password for {user}@{url}: ".encode()
    return transcript[transcript.index(prompt) + len(prompt):]


@pytest.mark.parametrize("user, password", [
    ("admin", PASSWORD),
    ("  spaced user", " pass word "),
], ids=["plain", "blanks-kept"])
def test_prompts_and_hidden_password(sim, orvshell, user, password):
    sim.add_user(user, password)
    child = spawn(orvshell, "-s", sim.url, "-c", "pwd")
    enter_credentials(child, sim.url, user, password)
    child.expect_exact(f"Connecting to {sim.url}...")
    assert finish(child) == 0
    assert sim.requests("POST", "/v1/login")[0].json == {"username": user, "password": password}
    # The Enter was not echoed either: the program writes the line end itself.
    assert after_password_prompt(child, sim.url, user).startswith(b"\r\n\x1b[90mConnecting to ")
    assert_no_secret(child.logfile_read.data, password, sim.issued_tokens[0])
    assert orvshell.sessions_file.exists()


@pytest.mark.parametrize("typed, sent", [
    ("", ""),
    ("x" * 300, "x" * 255),
], ids=["empty", "overlong"])
def test_typed_password_limits(sim, orvshell, typed, sent):
    child = spawn(orvshell, "-s", sim.url, "-u", "admin", "-c", "pwd")
    child.expect_exact(f"Password for admin@{sim.url}: ")
    child.sendline(typed)
    child.expect_exact("Error: Invalid user name or password")
    assert finish(child) == FAILED
    assert [q.json["password"] for q in sim.requests("POST", "/v1/login")] == [sent]
    assert b"xxxx" not in child.logfile_read.data


@pytest.mark.parametrize("args, answer, error", [
    ([], "", "user name not provided"),
    ([], None, "user name not provided"),
    (["-u", "admin"], None, "password not provided"),
], ids=["empty-user-name", "end-of-input-at-user-name", "end-of-input-at-password"])
def test_prompt_not_answered(sim, orvshell, args, answer, error):
    child = spawn(orvshell, "-s", sim.url, *args, "-c", "pwd")
    child.expect_exact(": ")
    if answer is None:
        child.sendeof()
    else:
        child.sendline(answer)
    child.expect_exact(f"Error: {error}")
    assert finish(child) == FAILED
    assert sim.log == []


@OWN_TERMINAL
def test_interrupt_at_password_leaves_echo_on(sim, orvshell):
    """A shell runs the program, then stty reports the terminal mode the program left behind.
    The trap keeps the shell alive through the Ctrl+C without making the program ignore it."""
    script = 'trap "echo trapped" INT; "$0" "$@"; echo "exit=$?"; stty -a'
    child = pexpect.spawn("bash", ["-c", script, str(orvshell.bin), "-s", sim.url, "-u", "admin"],
                          env=orvshell.env({"TERM": "xterm"}), timeout=10)
    child.logfile_read = _Transcript()
    try:
        child.expect_exact(f"Password for admin@{sim.url}: ")
        child.sendintr()
        child.expect_exact("exit=130")
        child.expect(pexpect.EOF)
    finally:
        child.close(force=True)
    modes = child.logfile_read.data.split(b"exit=130", 1)[1].decode()
    assert re.search(r"(^|\s)echo(\s|$)", modes), modes
    assert not re.search(r"(^|\s)-echo(\s|$)", modes), modes
    assert sim.log == []


def test_interrupt_at_password_during_a_session_ends_the_entry_alone(sim, orvshell):
    """In the interactive loop Ctrl+C is counted: at the password prompt of a renewal it gives up
    the entry and the command, and the session goes on with echo on."""
    assert orvshell("-s", sim.url, "-u", "admin", "-p", PASSWORD, "-c", "pwd").returncode == 0
    child = spawn(orvshell, "-s", sim.url, "-u", "admin")
    home = f"{sim.host}:{sim.port}:/>"
    child.expect_exact(home)
    sim.revoke_all_tokens()
    child.sendline("ls")
    child.expect_exact(f"Password for admin@{sim.url}: ")
    child.sendintr()
    child.expect_exact("Error: password not provided")
    child.expect_exact(home)
    child.sendline("pwd")
    child.expect_exact("pwd\r\n/\r\n")
    child.expect_exact(home)
    child.sendcontrol("d")
    child.expect_exact("Goodbye!")
    assert finish(child) == 0


def test_re_login_at_a_terminal(sim, orvshell):
    write_sessions(orvshell, {sim.url: saved_entry("revoked-token")})
    before = int(time.time())
    child = spawn(orvshell, "-s", sim.url, "-c", "pwd")
    child.expect_exact(f"Using saved session for {sim.url}")
    child.expect_exact("Session is not valid, authentication required")
    enter_credentials(child, sim.url, "admin", PASSWORD)
    child.expect_exact(f"Connecting to {sim.url}...")
    assert finish(child) == 0
    [token] = sim.issued_tokens
    assert [(m, p, t) for m, p, t in requests_seen(sim)] == [
        ("GET", "/v1/status", "revoked-token"), ("POST", "/v1/login", None), ("GET", "/v1/status", token)]
    assert_saved_file(orvshell, sim, token, before)
    assert_no_secret(child.logfile_read.data, PASSWORD, token)


def wait_until_open(pid, path, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        folder = f"/proc/{pid}/fd"
        for fd in os.listdir(folder):
            try:
                if os.readlink(f"{folder}/{fd}") == str(path):
                    return
            except OSError:
                pass
        time.sleep(0.01)
    raise TimeoutError(f"{path} was not opened within {timeout}s")


def test_interrupt_ends_the_wait_for_a_locked_session_file(sim, orvshell):
    token = sim.issue_token("admin", "saved-token-5")
    write_sessions(orvshell, {sim.url: saved_entry(token)})
    child = spawn(orvshell, "-s", sim.url, timeout=20)
    child.expect_exact(":/>")
    sim.revoke_token(token)
    with hold_session_lock(orvshell):
        child.sendline("ls")
        # The rejected request makes the session be renewed, which first waits for the file: the
        # wait has begun once the program holds the lock file open.
        wait_until_open(child.pid, orvshell.sessions_file.with_name("sessions.json.lock"))
        child.sendintr()
        child.expect_exact("Error: Request cancelled")
        child.expect_exact(":/>")
    child.sendeof()
    assert finish(child) == 0
    assert sim.requests("POST", "/v1/login") == []


@OWN_TERMINAL
def test_prompts_stay_on_the_terminal_when_output_is_redirected(sim, orvshell, tmp_path):
    # Both sign-in prompts and the line end after the hidden entry go where the user sees
    # them; the redirected output holds only the results.
    out_file = tmp_path / "out.txt"
    command = f'exec "$0" "$@" > "{out_file}"'
    child = pexpect.spawn("/bin/sh", ["-c", command, str(orvshell.bin), "-s", sim.url, "--no-save-session",
                                      "-c", "pwd"], env=orvshell.env({"TERM": "xterm"}), timeout=10)
    try:
        enter_credentials(child, sim.url, "admin", PASSWORD)
        child.expect_exact(f"\r\nConnecting to {sim.url}...")
        child.expect(pexpect.EOF)
        child.wait()
        assert child.exitstatus == 0
    finally:
        child.close(force=True)
    assert out_file.read_text() == "/\n"


@OWN_TERMINAL
@pytest.mark.parametrize("password_args", [["-p", "s3cret-pw"], ["-ps3cret-pw"], ["--password=s3cret-pw"]],
                         ids=["separate", "attached", "long"])
def test_password_leaves_the_process_list_and_no_core(orvshell, password_args):
    """Runs as an ordinary user: then /proc/PID belongs to root only when the process cannot be
    dumped. The user-name prompt keeps it alive while it is looked at."""
    argv = ["--reuid=65534", "--regid=65534", "--clear-groups", str(orvshell.bin),
            "-s", "http://127.0.0.1:9", *password_args]
    child = pexpect.spawn("setpriv", argv, env=orvshell.env({"TERM": "xterm"}), timeout=10)
    try:
        child.expect_exact("User name for http://127.0.0.1:9: ")
        cmdline = open(f"/proc/{child.pid}/cmdline", "rb").read()
        owner = os.stat(f"/proc/{child.pid}/status").st_uid
    finally:
        child.close(force=True)
    assert b"s3cret" not in cmdline
    assert b"http://127.0.0.1:9" in cmdline
    assert owner == 0
