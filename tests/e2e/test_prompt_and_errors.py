# SPDX-License-Identifier: Apache-2.0
# Comfort at the prompt and errors a user can act on: plain output by environment, output that
# cannot be written, connection errors with a way out, Ctrl+C during a request.
import io
import os
import subprocess
import time

import pexpect
import pytest

import harness
from routes_chat import chat
from routes_console import console
from routes_scripts import script
from simulator import DEFAULT_PASSWORD, DEFAULT_USER, reply

SIGN_IN = ("-u", DEFAULT_USER, "-p", DEFAULT_PASSWORD, "--no-save-session")

# Through pipes: under Wine too (scripts/test-windows); the runs that need a terminal or signals
# are skipped there.
pytestmark = pytest.mark.wine
# The web API's TLS on Windows is Schannel's, and Wine's Schannel does not behave as Windows'
# does: it accepts an unknown authority, refuses an added bundle and reports a plain HTTP
# answer as a failed connection.
LINUX_TLS_CHECKS = pytest.mark.skipif(bool(harness.WINE_RUN), reason="Wine's Schannel checks and reports otherwise")
# The machine's environment may name a CA bundle already.
NO_EXTRA_BUNDLE = {"CURL_CA_BUNDLE": None, "SSL_CERT_FILE": None}


def connecting(url):
    return f"Connecting to {url}...\n"


@pytest.mark.parametrize("env, plain", [
    ({"NO_COLOR": "1"}, True),
    ({"TERM": "dumb"}, True),
    ({"NO_COLOR": ""}, False),  # set but empty: no request for plain output
])
def test_environment_can_ask_for_plain_output(sim, orvshell, env, plain):
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, env=env)
    child.logfile_read = io.BytesIO()
    text = f"{sim.host}:{sim.port}:/"
    prompt = f"{text}> " if plain else f"\x1b[36;1m{text}>\x1b[0m "
    child.expect_exact(prompt)
    child.sendline("bogus")
    child.expect_exact("unknown command")
    # Ctrl+D only once the editor waits again: typed earlier, the terminal may drop it.
    child.expect_exact(prompt)
    child.sendcontrol("d")
    child.expect(pexpect.EOF)
    seen = child.logfile_read.getvalue()
    assert (b"\x1b[" in seen.replace(b"\x1b[?", b"")) is not plain, seen


def run_to(orvshell, sim, stdout, *args):
    """Runs with standard output on `stdout` (a file descriptor); gives exit code and stderr."""
    wine = [harness.WINE_RUN] if harness.WINE_RUN else []
    proc = subprocess.run([*wine, str(orvshell.bin), "-s", sim.url, *SIGN_IN, *args], stdin=subprocess.DEVNULL,
                          stdout=stdout, stderr=subprocess.PIPE, env=orvshell.env(), timeout=30)
    return proc.returncode, proc.stderr.decode()


@pytest.mark.parametrize("args", [["-c", "help"], ["-c", "pwd", "-c", "help", "-c", "pwd"]])
def test_full_disk_is_reported_once_and_fails(sim, orvshell, args):
    if harness.WINE_RUN:
        pytest.skip("Wine writes to /dev/full without an error")
    with open("/dev/full", "wb") as full:
        code, err = run_to(orvshell, sim, full.fileno(), *args)
    assert (code, err) == (1, connecting(sim.url) + "Error: cannot write to standard output (No space left on device)\n")


@pytest.mark.parametrize("args", [["-c", "help"], ["-c", "= 1", "-c", "= 2"]])
def test_closed_pipe_ends_quietly_with_failure(sim, orvshell, args):
    reader, writer = os.pipe()
    os.close(reader)
    try:
        code, err = run_to(orvshell, sim, writer, *args)
    finally:
        os.close(writer)
    assert (code, err) == (1, connecting(sim.url))
    # A result that could not be written ends the run: the next command is not sent.
    assert len(sim.scripts.requests()) == (1 if "= 1" in args else 0)


def test_upper_case_scheme_is_the_scheme(sim, orvshell):
    r = orvshell("-s", f"HTTP://{sim.host}:{sim.port}/", *SIGN_IN, "-c", "pwd")
    assert (r.returncode, r.out, r.err) == (0, "/\n", connecting(sim.url))


@LINUX_TLS_CHECKS
def test_tls_to_a_plain_http_server_suggests_http(sim, orvshell):
    r = orvshell("-s", f"{sim.host}:{sim.port}", *SIGN_IN, "-c", "pwd")
    https = f"https://{sim.host}:{sim.port}"
    assert (r.returncode, r.out) == (2, "")
    assert r.err == (connecting(https) + "Error: SSL connect error\n"
                     f'the server answers in plain HTTP: use "{sim.url}" as the server address\n')


@LINUX_TLS_CHECKS
def test_untrusted_certificate_names_the_ways_out(tls_sim, orvshell):
    r = orvshell("-s", tls_sim.url, *SIGN_IN, "-c", "pwd", env=NO_EXTRA_BUNDLE)
    assert (r.returncode, r.out) == (2, "")
    lines = r.err.splitlines()
    assert lines[:2] == [connecting(tls_sim.url).rstrip("\n"), "Error: SSL peer certificate or SSH remote key was not OK"]
    assert len(lines) == 3 and lines[2].startswith("SSL certificate problem: ")
    assert lines[2].endswith("; to trust the server's certificate authority, set CURL_CA_BUNDLE or SSL_CERT_FILE "
                             "to its certificate file, or use --no-verify-ssl to skip the check")


@LINUX_TLS_CHECKS
@pytest.mark.parametrize("variable", ["CURL_CA_BUNDLE", "SSL_CERT_FILE"])
def test_extra_ca_bundle_from_the_environment(tls_sim, orvshell, variable):
    r = orvshell("-s", tls_sim.url, *SIGN_IN, "-c", "pwd", env={variable: tls_sim.ca_file})
    assert (r.returncode, r.out, r.err) == (0, "/\n", connecting(tls_sim.url))


def unusable_bundle(kind, folder):
    path = folder / f"bundle-{kind}"
    if kind == "missing":
        return path, "cannot read CA bundle {path} named by {variable} (No such file or directory)"
    if kind == "folder":
        path.mkdir()
        if harness.WINE_RUN:  # Windows does not open a folder as a file at all
            return path, "cannot read CA bundle {path} named by {variable} (Is a directory)"
    elif kind == "fifo":
        os.mkfifo(path)  # opening it to read would wait for a writer
    elif kind == "garbage":
        path.write_bytes(b"not a certificate\n\x00\xff-----BEGIN CERTIFICATE-----\nnot base64\n")
    if kind == "garbage":
        return path, "CA bundle {path} named by {variable} holds no readable certificate"
    return path, "CA bundle {path} named by {variable} is not a regular file"


@pytest.mark.parametrize("variable", ["CURL_CA_BUNDLE", "SSL_CERT_FILE"])
@pytest.mark.parametrize("kind", ["missing", "folder", "fifo", "garbage"])
def test_unusable_ca_bundle_is_named_in_the_error(tls_sim, orvshell, tmp_path, kind, variable):
    path, error = unusable_bundle(kind, tmp_path)
    r = orvshell("-s", tls_sim.url, *SIGN_IN, "-c", "pwd", env={**NO_EXTRA_BUNDLE, variable: str(path)}, timeout=10)
    assert (r.returncode, r.out) == (2, "")
    assert r.err == connecting(tls_sim.url) + "Error: " + error.format(path=path, variable=variable) + "\n"
    assert tls_sim.requests() == []


@LINUX_TLS_CHECKS
def test_ca_bundle_without_the_servers_authority_is_named_in_the_hint(tls_sim, orvshell):
    bundle = "/etc/ssl/certs/ca-certificates.crt"
    r = orvshell("-s", tls_sim.url, *SIGN_IN, "-c", "pwd", env={**NO_EXTRA_BUNDLE, "SSL_CERT_FILE": bundle})
    assert (r.returncode, r.out) == (2, "")
    assert r.err.endswith(f"; to trust the server's certificate authority, add its certificate to {bundle} "
                          "(named by SSL_CERT_FILE), or use --no-verify-ssl to skip the check\n")


def test_unusable_ca_bundle_is_not_read_without_a_certificate_check(sim, tls_sim, orvshell, tmp_path):
    env = {"CURL_CA_BUNDLE": str(tmp_path / "missing")}
    r = orvshell("-s", tls_sim.url, *SIGN_IN, "--no-verify-ssl", "-c", "pwd", env=env)
    assert (r.returncode, r.out) == (0, "/\n"), r.err
    r = orvshell("-s", sim.url, *SIGN_IN, "-c", "pwd", env=env)
    assert (r.returncode, r.out) == (0, "/\n"), r.err


PAGE = ("<!DOCTYPE html>\n<html><head>\n<title>\n  502 Bad\n  Gateway </title></head>\n"
        "<body><h1>Bad Gateway</h1><p>The proxy got no answer.</p></body></html>\n")


@pytest.mark.parametrize("body, content_type, shown", [
    (PAGE, "text/html", "502 Bad Gateway"),
    ("<html><body>\n\n<h1>Service Unavailable</h1>\n<p>later</p></body></html>", "text/html",
     "Service Unavailable"),
    ("first line\nsecond line\n", "text/plain", "first line"),
    ("just this\n", "text/plain", "just this"),
    ("x" * 5000, "text/plain", "x" * 200 + "..."),
])
def test_error_page_is_shown_by_its_title_or_first_line(sim, orvshell, body, content_type, shown):
    sim.override("POST", "/v1/login", reply.text(502, body, content_type=content_type))
    r = orvshell("-s", sim.url, *SIGN_IN, "-c", "pwd")
    assert (r.returncode, r.err) == (2, connecting(sim.url) + f"Error: {shown}\n")


FORGED = "two\nError: forged"
SHOWN = "two\\nError: forged"
DECLINING = "Warning: assistant asked a question that requires interactive session, declining\n"


@pytest.mark.parametrize("setup, command, err", [
    (lambda sim: sim.override("POST", "/v1/login", reply.json(401, {"reason": FORGED})), "pwd",
     f"Error: {SHOWN}\n"),
    (lambda sim: sim.scripts.on(None, script.refuse(500, FORGED)), "= 1", f"Error: {SHOWN}\n"),
    (lambda sim: sim.scripts.on(None, script.stream([script.error(FORGED, FORGED, line=2)])), "orvsl x",
     f"Error: {SHOWN} (line 2): {SHOWN}\n"),
    (lambda sim: sim.override("POST", "/v1/execute-script", reply.json(200, {"wsUrl": "/v1/x\nError: forged"})),
     "= 1", 'Error: cannot connect to script output stream\ninvalid WebSocket URL "{url}/v1/x\\nError: forged"\n'),
    (lambda sim: sim.console.on("x", console.error(FORGED)), "con x", f"Error: {SHOWN}\n"),
    (lambda sim: sim.chat.on(None, chat.working(chat.failed(FORGED))), "ai x", f"Error: {SHOWN}\n"),
    (lambda sim: (sim.chat.on(None, chat.answer("", question=chat.confirm(5, FORGED))),
                  sim.override("GET", "/v1/ai/chat/1/status", reply.json(200, chat.completed("")))),
     "ai x", f"{DECLINING}{SHOWN}\n"),
], ids=["reason", "script-diagnostic", "script-error", "stream-address", "console", "assistant", "question"])
def test_line_feeds_from_the_server_cannot_start_lines_in_messages(sim, orvshell, setup, command, err):
    setup(sim)
    r = orvshell("-s", sim.url, *SIGN_IN, "-c", command)
    assert r.err == connecting(sim.url) + err.format(url=sim.url)


def test_ctrl_c_cancels_a_request_in_flight(sim, orvshell):
    sim.override("POST", "/v1/ai/chat", reply.hang())
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, "--plain")
    child.expect_exact(f"{sim.host}:{sim.port}:/> ")
    child.sendline("ai")
    child.expect_exact(f"{sim.host}:{sim.port}:/ ai> ")
    child.sendline("hello")
    sim.wait_for_request("POST", "/v1/ai/chat", timeout=5)
    started = time.monotonic()
    child.sendintr()
    child.expect_exact("Error: Request cancelled\r\n", timeout=5)
    assert time.monotonic() - started < 1.5
    child.expect_exact(f"{sim.host}:{sim.port}:/ ai> ")
    # The session goes on, and the next request is not cancelled by the old Ctrl+C.
    sim.clear_overrides()
    child.sendline("/status")
    child.expect_exact("Session status:")


# ---- at the prompt: Tab and a new terminal size -----------------------------------------------

def interactive(orvshell, sim, dimensions=(24, 120)):
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, "--plain", dimensions=dimensions)
    child.expect_exact(f"{sim.host}:{sim.port}:/> ")
    return child


def object_requests(sim):
    return [r.path for r in sim.requests("GET") if r.path.startswith("/v1/objects")]


def test_tab_completes_a_command_word(sim, orvshell):
    child = interactive(orvshell, sim)
    child.send("pw\t")
    child.expect_exact("pwd ")
    child.send("\r")
    child.expect_exact("/\r\n")
    child.expect_exact(f"{sim.host}:{sim.port}:/> ")
    # Several candidates: the second Tab lists them, then the line comes back as it was.
    child.send("c\t\t")
    child.expect(r"cd +con +console *\r\n")
    child.expect_exact(f"{sim.host}:{sim.port}:/> c")
    child.send("\x15ex\t\r")
    child.expect(pexpect.EOF)


def test_tab_lists_hidden_format_characters_by_name(sim, orvshell):
    lab = sim.objects.walk("Infrastructure Services", "Lab")
    for name in ("bidi\u202etxt.exe", "bidi\u2066b"):
        sim.objects.add(name, "Node", [lab["id"]])
    child = interactive(orvshell, sim)
    child.send("cd /inf\t")
    child.expect_exact("Infrastructure Services/")
    child.send("la\t")
    child.expect_exact("Lab/")
    child.send("bidi\t\t")
    child.expect(r"bidi<U\+202E>txt\.exe/ +bidi<U\+2066>b/ *\r\n")


def test_tab_completes_object_paths_segment_by_segment(sim, orvshell):
    child = interactive(orvshell, sim)
    child.send("cd /inf\t")
    child.expect_exact("Infrastructure Services/")
    child.send("la\t")
    child.expect_exact("Lab/")
    child.send("no\t\t")
    # "Node A" and "node a" differ only in case: listed, not guessed.
    child.expect(r"Node A/ +node a/ *\r\n")
    child.send("\x15cd /Infrastructure Services/Lab/ωm\t".encode())  # lower case of "Ωmega"
    child.expect_exact("Ωmega/".encode())
    child.send("\r")
    child.expect_exact(f"{sim.host}:{sim.port}:/Infrastructure Services/Lab/Ωmega> ".encode())
    # One request per list: the Tabs filled the cache that cd then used.
    assert object_requests(sim).count("/v1/objects") == 1
    assert object_requests(sim).count("/v1/objects?parent=262") == 1


def test_a_tab_never_asks_for_credentials(sim, orvshell):
    child = interactive(orvshell, sim)
    sim.revoke_all_tokens()
    child.send("cd /I\t")
    sim.wait_for_request("GET", "/v1/objects")
    # The Tab gives up quietly; the command itself then renews the session.
    child.expect(pexpect.TIMEOUT, timeout=1)
    assert b"User name" not in child.before and b"authentication" not in child.before
    child.send("nfrastructure Services\r")
    child.expect_exact("Session is not valid, authentication required")


def test_ctrl_c_gives_up_a_tab_that_waits(sim, orvshell):
    sim.override("GET", "/v1/objects", reply.hang())
    child = interactive(orvshell, sim)
    child.send("cd /I\t")
    sim.wait_for_request("GET", "/v1/objects")
    started = time.monotonic()
    child.sendintr()
    child.expect_exact(f"^C\r\n{sim.host}:{sim.port}:/> ")
    # At once: the wait for the reply watches for Ctrl+C, not only libcurl's look at it each second.
    assert time.monotonic() - started < 0.5
    # Without Ctrl+C the Tab gives up by itself within its limit, and says so.
    child.send("cd /I\t")
    child.expect_exact("\r\n(no answer from the server in time for completion)\r\n", timeout=3)
    child.send("\x15pwd\r")
    child.expect_exact("/\r\n")
    assert b"rror" not in child.before


def test_tab_is_text_in_messages_and_multi_line_input(sim, orvshell):
    child = interactive(orvshell, sim)
    child.sendline("alias m {")
    child.expect_exact("...> ")
    child.send("\tprintln(1);\r\tprintln(2);\r")
    child.sendline("}")
    child.expect_exact(f"{sim.host}:{sim.port}:/> ")
    child.sendline("alias m")
    child.expect_exact("   \tprintln(2);")
    child.sendline("ai")
    child.expect_exact(f"{sim.host}:{sim.port}:/ ai> ")
    child.send("a\tb\r")
    sim.wait_for(lambda e: e.kind == "http" and isinstance(e.json, dict) and e.json.get("message") == "a\tb")


def test_new_terminal_size_redraws_the_line(sim, orvshell):
    child = interactive(orvshell, sim, dimensions=(24, 40))
    child.send("pwd " + "x" * 60)
    child.expect_exact("x" * 10)
    child.expect(pexpect.TIMEOUT, timeout=0.3)
    child.setwinsize(24, 100)
    # Drawn again at the new width: the prompt and the whole line on one row.
    child.expect_exact(f"{sim.host}:{sim.port}:/> pwd " + "x" * 60)
    child.sendcontrol("u")
    child.sendline("pwd")
    child.expect_exact("/\r\n")


@pytest.mark.parametrize("server, verify, out", [
    ("tls_sim", False, "streamed\n/\n"),
    ("tls_sim", True, "streamed\n/\n"),
    ("tls_sim_wrong_host", False, "streamed\n/\n"),
], ids=["unchecked", "checked", "other-name-unchecked"])
def test_script_output_streams_over_tls(request, orvshell, server, verify, out):
    # The script's stream is a WebSocket of its own, with its own TLS connection and checks.
    sim = request.getfixturevalue(server)
    sim.scripts.on(None, script.stream([script.output("streamed\n"), script.completed()]))
    args, env = ((), {**NO_EXTRA_BUNDLE, "SSL_CERT_FILE": sim.ca_file}) if verify else (("--no-verify-ssl",), None)
    if verify and harness.WINE_RUN:
        pytest.skip("Wine's Schannel refuses an added bundle")
    r = orvshell("-s", sim.url, *SIGN_IN, *args, "-c", "orvsl x", "-c", "pwd", env=env)
    assert (r.returncode, r.out) == (0, out), r.err
    assert len(sim.scripts.requests()) == 1


def test_script_stream_checks_the_certificate_itself(tls_sim, orvshell):
    # Under Wine, whose Schannel lets the web API's requests through, the stream's own check
    # (OpenSSL and the Windows root store) is what refuses the unknown authority.
    if not harness.WINE_RUN:
        pytest.skip("on Linux the web API's check refuses first")
    tls_sim.scripts.on(None, script.stream([script.output("streamed\n"), script.completed()]))
    r = orvshell("-s", tls_sim.url, *SIGN_IN, "-c", "orvsl x", env=NO_EXTRA_BUNDLE)
    assert (r.returncode, r.out) == (2, "")
    assert r.err == (connecting(tls_sim.url) + "Error: cannot connect to script output stream\n"
                     f"certificate of 127.0.0.1:{tls_sim.port} not accepted: unable to get local issuer certificate\n")
