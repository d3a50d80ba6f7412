# SPDX-License-Identifier: Apache-2.0
# --format json and tsv against the simulator: every report as data on standard output (each
# JSON line read back by json.loads and by jq), messages on standard error, the table escapes,
# text output unchanged, the prompt in text, and the README's scripting recipes run as written.
import json
import os
import re
import subprocess
from pathlib import Path

import pytest

import harness
from routes_chat import chat
from routes_scripts import script
from simulator import DEFAULT_PASSWORD, DEFAULT_USER, reply, ws

# Through pipes: under Wine too (scripts/test-windows); the runs that need a terminal or signals
# are skipped there.
pytestmark = pytest.mark.wine

SIGN_IN = ("-u", DEFAULT_USER, "-p", DEFAULT_PASSWORD, "--no-save-session")
EUROPE = "/Infrastructure Services/Europe"
LAB = "/Infrastructure Services/Lab"
README = Path(__file__).resolve().parents[2] / "README.md"


def run(orvshell, sim, *args, **kwargs):
    return orvshell("-s", sim.url, *SIGN_IN, *args, **kwargs)


def commands(*lines):
    return [arg for line in lines for arg in ("-c", line)]


def json_lines(out):
    """Each line of standard output as a JSON value, read by Python and, to the same value, by jq."""
    assert out.endswith("\n") or out == ""
    lines = out.splitlines()
    values = [json.loads(line) for line in lines]
    jq = subprocess.run(["jq", "-c", "."], input=out.encode(), capture_output=True, timeout=10)
    assert jq.returncode == 0, jq.stderr
    # jq reads numbers as doubles: compare large ones as doubles.
    as_double = lambda v: float(v) if isinstance(v, int) and abs(v) >= 2**53 else v  # noqa: E731
    assert [as_double(json.loads(line)) for line in jq.stdout.decode().splitlines()] == list(map(as_double, values))
    return values


def node(id, name, cls, status, status_name, path):
    return {"id": id, "name": name, "class": cls, "status": status, "status_name": status_name, "path": path}


def test_location_reports_and_listing_as_json(sim, orvshell):
    r = run(orvshell, sim, "--format", "json",
            *commands("pwd", f'cd "{EUROPE}"', f'ls "{EUROPE}"', "cd Paris\\/Nord", "cd -", "ls"))
    assert (r.returncode, r.err) == (0, f"Connecting to {sim.url}...\n")
    europe = [
        node(103, "Berlin", "Container", 0, "Normal", EUROPE + "/Berlin"),
        node(41, "London Office", "Container", 0, "Normal", EUROPE + "/London Office"),
        node(72, "Paris/Nord", "Container", 0, "Normal", EUROPE + "/Paris\\/Nord"),
        node(10, "Zürich", "Container", 0, "Normal", EUROPE + "/Zürich"),
    ]
    assert json_lines(r.out) == [
        {"path": "/", "id": 0},
        {"path": EUROPE, "id": 9},
        *europe,
        {"path": EUROPE + "/Paris\\/Nord", "id": 72},
        {"path": EUROPE, "id": 9},
        *europe,
    ]
    # Every listed path is one that cd takes back.
    paths = [row["path"] for row in europe]
    back = run(orvshell, sim, "--format", "json", *[a for p in paths for a in ("-c", f'cd "{p}"')])
    assert [row["id"] for row in json_lines(back.out)] == [row["id"] for row in europe]


@pytest.mark.parametrize("source", ["stdin", "file"])
def test_piped_input_and_command_files_write_data(sim, orvshell, tmp_path, source):
    lines = f'cd "{LAB}"\npwd\n'
    if source == "stdin":
        r = run(orvshell, sim, "--format", "json", stdin=lines)
    else:
        (tmp_path / "cmds").write_text(lines)
        r = run(orvshell, sim, "--format", "json", tmp_path / "cmds")
    assert (r.returncode, json_lines(r.out)) == (0, [{"path": LAB, "id": 262}] * 2)


def test_status_as_json(sim, orvshell):
    r = run(orvshell, sim, "--format", "json", *commands("cd #262", "status"), "-i", "5")
    assert r.returncode == 0
    status = json_lines(r.out)[1]
    assert status.pop("session_age") in (0, 1, 2)
    assert status == {"server": sim.url, "user": DEFAULT_USER, "location": LAB, "location_id": 262,
                      "location_class": "Container", "mode": "shell", "chat": None, "incident": 5,
                      "console": False}


def test_ambiguous_name_lists_candidates_with_paths(sim, orvshell):
    r = run(orvshell, sim, "--format", "json", *commands("cd @node a"))
    assert r.returncode == 1
    assert json_lines(r.out) == [
        node(266, "Node A", "Node", 1, "Warning", LAB + "/Node A"),
        node(267, "node a", "Node", 2, "Minor", LAB + "/node a"),
    ]
    assert r.err.endswith('Error: name "node a" is ambiguous, use "cd #<id>" to select one of:\n')


def test_candidates_are_listed_even_at_a_terminal(sim, orvshell):
    # A run that writes data never waits for a numbered choice.
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, "--format", "json", "-c", "cd @node a")
    child.expect_exact('"path":"/Infrastructure Services/Lab/node a"}')
    assert child.wait() == 1


@pytest.mark.parametrize("steps, lines", [
    # output streamed line by line, the last line flushed at the end, then the result
    ([script.output("one\ntw"), script.output("o\n\nthree"), script.value(7), script.completed()],
     [{"output": "one"}, {"output": "two"}, {"output": ""}, {"output": "three"}, 7]),
    # the value as the server wrote it: beyond 64 bits, and a real with its zeros
    ([ws.text('{"type":"result","data":123456789012345678901234567890}'), script.completed()],
     [123456789012345678901234567890]),
    ([ws.text('{"type":"result","data": 0.50}'), script.completed()], ["0.50"]),
    ([script.value(None), script.completed()], [None]),
    ([script.value({"a": [1, "x\ny"], "b": "\x1b"}), script.completed()], [{"a": [1, "x\ny"], "b": "\x1b"}]),
    ([script.output("\x1b[31mred\x00\n"), script.completed()], [{"output": "\x1b[31mred\x00"}]),
    ([script.output("half"), script.error("bad")], [{"output": "half"}]),
])
def test_script_output_and_results_as_json(sim, orvshell, steps, lines):
    sim.scripts.on(None, script.stream(steps))
    r = run(orvshell, sim, "--format", "json", "-c", "= x")
    values = json_lines(r.out)
    if lines == ["0.50"]:
        assert r.out == "0.50\n"  # not re-read as 0.5
    else:
        assert values == lines
    assert "Connecting" in r.err and all(not v.startswith("Error") for v in r.out.splitlines())


def test_immediate_results_aliases_and_console_as_json(sim, orvshell):
    sim.scripts.on("return (big);", script.result(2**70))
    sim.scripts.on("return (nothing);", script.result(None))
    sim.scripts.on("return (word);", script.result("a\tb"))
    r = run(orvshell, sim, "--format", "json", "-o", "11",
            *commands("= big", "= nothing", "= word", "interfaces", "= $object.name", "console show version"))
    assert r.returncode == 0
    assert r.out.splitlines()[0] == str(2**70)
    assert json_lines(r.out) == [2**70, None, "a\tb", {"output": "1  Up  lo"}, {"output": "2  Up  eth0"},
                                 {"output": "3  Up  eth1"}, {"output": "4  Down  eth2"}, "zrh-core-01",
                                 {"output": "Orvane Simulator version 7.0.5"}]


def test_assistant_answer_as_one_record(sim, orvshell):
    answer = "**Node** is *down*:\n\n- eth2\n"
    sim.chat.on(None, chat.answer(answer))
    r = run(orvshell, sim, "--format", "json", "-c", "ai why?")
    assert r.returncode == 0
    assert json_lines(r.out) == [{"answer": answer}]


def test_messages_never_reach_standard_output(sim, orvshell):
    r = run(orvshell, sim, "--format", "json", *commands("pwd", "help", "alias", "cd /nowhere"))
    assert r.returncode == 1
    values = json_lines(r.out)
    assert values[0] == {"path": "/", "id": 0}
    assert {"text": "Available commands:"} in values and {"text": "  interfaces (default)"} in values
    assert r.err == f'Connecting to {sim.url}...\nError: object "nowhere" not found\n'


# (name in the tree, status, its name field and its path field in the table), in name order
ODD = "/Infrastructure Services/Odd"
TAB_NAMES = [
    ("back\\slash", 0, "back\\\\slash", ODD + "/back\\\\\\\\slash"),
    ("esc\x1b[1m", 1, "esc\\x1b[1m", ODD + "/esc\\x1b[1m"),
    ("tab\there", 2, "tab\\there", ODD + "/tab\\there"),
    ("two\nlines\r", 3, "two\\nlines\\r", ODD + "/two\\nlines\\r"),
    ("Ωmega plain", 4, "Ωmega plain", ODD + "/Ωmega plain"),
]
STATUS_NAMES = ["Normal", "Warning", "Minor", "Major", "Critical"]


def test_tsv_header_rows_and_escapes(sim, orvshell):
    sim.objects.add("Odd", "Container", parents=[2], id=900)
    for i, (name, status, _, _) in enumerate(TAB_NAMES):
        sim.objects.add(name, "Node", parents=[900], status=status, id=901 + i)
    r = run(orvshell, sim, "--format", "tsv", *commands("cd #900", "pwd", "ls", "= 5"))
    assert r.returncode == 0
    assert r.out.split("\n") == [
        "path\tid", f"{ODD}\t900",  # cd
        "path\tid", f"{ODD}\t900",  # pwd
        "id\tname\tclass\tstatus\tstatus_name\tpath",
        *(f"{901 + i}\t{field}\tNode\t{status}\t{STATUS_NAMES[status]}\t{path}"
          for i, (_, status, field, path) in enumerate(TAB_NAMES)),
        "value", "5", ""]


def test_text_output_is_unchanged(sim, orvshell):
    sim.scripts.on("return (v);", script.stream([script.output("a\nb"), script.value(42), script.completed()]))
    lines = commands("pwd", f'cd "{LAB}"', "ls", "status", "= v", "= null", "cd @node a")
    plain = run(orvshell, sim, *lines)
    text = run(orvshell, sim, "--format", "text", *lines)
    assert (text.returncode, text.stdout, text.stderr) == (plain.returncode, plain.stdout, plain.stderr)
    assert plain.out.startswith("/\n     269  Node   Unknown    legacy-ups\n")
    assert "a\nb\n42\n" in plain.out


def test_interactive_prompt_keeps_text(sim, orvshell):
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, "--format", "json")
    child.expect_exact(f"{sim.host}:{sim.port}:/")
    child.sendline("pwd")
    child.expect_exact("\r\n/\r\n")
    child.sendline("exit")
    assert child.wait() == 0


@pytest.mark.parametrize("args, err", [
    (("--format", "xml"), 'Error: invalid output format "xml" (use text, json or tsv)\n'),
    (("--format",), 'Error: option "--format" needs a value\n'),
])
def test_format_errors(orvshell, args, err):
    r = orvshell("-s", "http://127.0.0.1:9", "-c", "pwd", *args)
    assert (r.returncode, r.out) == (1, "")
    assert r.err.startswith(err)


# ---- the README's recipes, run as written ---------------------------------------------------

def recipe(name):
    """The shell code under "<!-- recipe: NAME -->" in the README."""
    text = README.read_text()
    m = re.search(r"<!-- recipe: " + re.escape(name) + r" -->\s*```(?:sh|bash)\n(.*?)```", text, re.S)
    assert m, f"recipe {name} not found in README.md"
    return m.group(1)


def run_recipe(orvshell, sim, name, tmp_path):
    if harness.WINE_RUN:
        pytest.skip("the README's shell recipes start the program by its name, which is Linux's")
    orvshell.program("orvshell")
    env = orvshell.env({"ORVANE_SERVER": sim.url, "ORVANE_USER": DEFAULT_USER, "ORVANE_PASSWORD": DEFAULT_PASSWORD})
    env["PATH"] = f"{orvshell.bin_dir}{os.pathsep}{env.get('PATH', '/usr/bin:/bin')}"
    return subprocess.run(["bash", "-c", recipe(name)], env=env, cwd=tmp_path, capture_output=True, timeout=60)


def test_recipe_cron_check(sim, orvshell, tmp_path):
    r = run_recipe(orvshell, sim, "cron-check", tmp_path)
    # Zürich holds a critical node: the check fails and names it.
    assert r.returncode == 1, r.stderr
    assert b"zrh-ap-05" in r.stderr
    # Once it is back to normal the check passes quietly.
    sim.objects.objects[31]["status"] = 0
    r = run_recipe(orvshell, sim, "cron-check", tmp_path)
    assert (r.returncode, r.stdout) == (0, b""), r.stderr
    # A server that cannot be reached is a failure too, not a pass.
    sim.override("GET", "/v1/objects?parent=10", reply.json(500, {"reason": "Internal error"}))
    r = run_recipe(orvshell, sim, "cron-check", tmp_path)
    assert r.returncode != 0


def test_recipe_csv_of_a_folder(sim, orvshell, tmp_path):
    r = run_recipe(orvshell, sim, "csv", tmp_path)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "lab.csv").read_text() == (
        '"id","name","class","status"\n'
        '269,"legacy-ups","Node","Unknown"\n'
        '266,"Node A","Node","Warning"\n'
        '267,"node a","Node","Minor"\n'
        '265,"router\\edge","Node","Critical"\n'
        '268,"web server 1","Node","Normal"\n'
        '263,"Ωmega","Node","Testing"\n')


def test_recipe_loop_over_search_results(sim, orvshell, tmp_path):
    r = run_recipe(orvshell, sim, "search-loop", tmp_path)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.decode().splitlines()
    # One line per core node found, each with its interfaces that are down.
    assert len(lines) == 8 and all(re.fullmatch(r"/Infrastructure Services/.+/[a-z]{3}-core-01: \d+ down", l)
                                   for l in lines), lines
