# SPDX-License-Identifier: Apache-2.0
# Aliases: the default aliases' code as sent, arguments as parameters, listing, showing,
# defining (also over several lines), removing, and the refusals.
import pytest

import routes_scripts
from routes_scripts import script
from simulator import DEFAULT_PASSWORD, DEFAULT_USER

# Through pipes: under Wine too (scripts/test-windows); the runs that need a terminal or signals
# are skipped there.
pytestmark = pytest.mark.wine

SIGN_IN = ("-u", DEFAULT_USER, "-p", DEFAULT_PASSWORD, "--no-save-session")
DEFAULT_LIST = "  alarms (default)\n  dci (default)\n  info (default)\n  interfaces (default)\n"


def run(orvshell, sim, *commands, **kwargs):
    args = [a for command in commands for a in ("-c", command)]
    return orvshell("-s", sim.url, *SIGN_IN, *args, **kwargs)


def connecting(sim):
    return f"Connecting to {sim.url}...\n"


@pytest.mark.parametrize("command, code, parameters, out", [
    ("alarms", routes_scripts.ALIAS_ALARMS, [], "No current object\n"),
    ("DCI 'if*' \"a b\" c\\ d", routes_scripts.ALIAS_DCI, ["if*", "a b", "c d"],
     "Current object does not have data collection\n"),
    ("info", routes_scripts.ALIAS_INFO, [], "No current object\n"),
    ("Interfaces x", routes_scripts.ALIAS_INTERFACES, ["x"], "Current object is not a node\n"),
])
def test_default_aliases_send_their_code_and_arguments(sim, orvshell, command, code, parameters, out):
    r = run(orvshell, sim, command)
    assert (r.returncode, r.out, r.err) == (0, out, connecting(sim))
    [request] = sim.scripts.requests()
    assert request.path == "/v1/execute-script"
    assert request.json == {"script": code, "stream": True, "parameters": parameters}


def test_listing_showing_defining_and_removing(sim, orvshell):
    stdin = (
        "alias\n"
        "ALIAS Zeta = return 1;\n"
        "alias info{ println($1 .. $2); }\n"
        "alias _a-1 {\n"
        "   for (i = 0; i < 2; i++) {\n"
        "      println(i);\n"
        "   }\n"
        "}\n"
        "alias\n"
        "alias zeta\n"
        "alias _A-1\n"
        "info 'x y' \"z\"\n"
        "unalias INFO\n"
        "alias\n"
        "alias interfaces\n"
    )
    r = orvshell("-s", sim.url, *SIGN_IN, stdin=stdin)
    assert (r.returncode, r.err) == (0, connecting(sim))
    assert r.out == (
        DEFAULT_LIST
        + "  _a-1\n  alarms (default)\n  dci (default)\n  info\n  interfaces (default)\n  zeta\n"
        + "zeta = return 1;\n"
        + "_a-1\n{\n   for (i = 0; i < 2; i++) {\n         println(i);\n      }\n}\n"
        + "x yz\n"
        + "  _a-1\n" + DEFAULT_LIST + "  zeta\n"
        + "interfaces (default)\n{\n"
        + "".join(f"   {line}\n" for line in routes_scripts.ALIAS_INTERFACES.split("\n"))
        + "}\n"
    )
    [request] = sim.scripts.requests()
    assert request.json == {"script": "println($1 .. $2);", "stream": True, "parameters": ["x y", "z"]}


REFUSALS = [
    # command, error
    ("alias 1abc = x", "usage: alias [name [= code | { code }]]"),
    ("alias a.b = x", "usage: alias [name [= code | { code }]]"),
    ("alias = return 1;", "usage: alias [name [= code | { code }]]"),
    ("alias x { 1 } 2", "usage: alias [name [= code | { code }]]"),
    ("alias x =  ", "usage: alias [name [= code | { code }]]"),
    ("alias x { \t }", "usage: alias [name [= code | { code }]]"),
    ("alias x y", "usage: alias [name [= code | { code }]]"),
    ("alias ümlaut = 1", "usage: alias [name [= code | { code }]]"),
    ("alias nosuch", 'alias "nosuch" is not defined'),
    ("alias EXIT = 1", '"exit" is a builtin command and cannot be redefined'),
    ("alias quit = 1", '"quit" is a builtin command and cannot be redefined'),
    ("alias help {1}", '"help" is a builtin command and cannot be redefined'),
    ("alias con = 1", '"con" is a builtin command and cannot be redefined'),
    ("unalias", "usage: unalias <name>"),
    ("unalias info", '"info" is a default alias and cannot be removed'),
    ("unalias nosuch", 'alias "nosuch" is not defined'),
    ("unalias a b", 'alias "a b" is not defined'),
    ("unalias a\x1b[2Jb", 'alias "a?[2jb" is not defined'),
]


@pytest.mark.parametrize("command, error", REFUSALS)
def test_refusals_stop_the_run_and_change_nothing(sim, orvshell, command, error):
    r = run(orvshell, sim, command, "alias")
    assert (r.returncode, r.out, r.err) == (1, "", connecting(sim) + f"Error: {error}\n")


def test_ai_mode_words_are_accepted_as_alias_names_outside_ai_mode(sim, orvshell):
    sim.scripts.on(None, script.result("ran"))
    r = run(orvshell, sim, "alias clear = return 1;", "clear", "alias incident = 2", "incident 5")
    assert (r.returncode, r.out) == (0, "ran\nran\n")
    assert [q.json["parameters"] for q in sim.scripts.requests()] == [[], ["5"]]


def test_unterminated_quote_runs_nothing(sim, orvshell):
    r = run(orvshell, sim, "alias x = return 1;", "x 'open")
    assert (r.returncode, r.out, r.err) == (1, "", connecting(sim) + 'Error: unterminated quote in arguments of "x"\n')
    assert sim.scripts.requests() == []


@pytest.mark.parametrize("outcome, error", [
    (script.refuse(400, "Script compilation failed", "syntax error, unexpected ';'", line=3),
     "alias \"x\": Script compilation failed (line 3): syntax error, unexpected ';'"),
    (script.stream([script.error("Script execution failed", "Division by zero", line=2)]),
     "alias \"x\": Script execution failed (line 2): Division by zero"),
    (script.refuse(403, "Access denied"),
     'access denied (script execution without current object requires access right to manage scripts; '
     'use "cd" to select an object)'),
])
def test_alias_failures_name_the_alias(sim, orvshell, outcome, error):
    sim.scripts.on(None, outcome)
    r = run(orvshell, sim, "alias X = broken();", "x")
    assert (r.returncode, r.err) == (1, connecting(sim) + f"Error: {error}\n")


def test_startup_file_defines_aliases_for_the_session(sim, orvshell):
    folder = orvshell.appdata / "orvshell"
    folder.mkdir(parents=True)
    (folder / "orvshellrc").write_text("alias hello {\n   return \"hi \" .. $1;\n}\n")
    sim.scripts.on(None, lambda call: script.result(call.script + "|" + ",".join(call.parameters)))
    r = run(orvshell, sim, "hello you")
    assert (r.returncode, r.out) == (0, 'return "hi " .. $1;|you\n')
