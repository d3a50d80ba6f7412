# SPDX-License-Identifier: Apache-2.0
# Moving through the object tree against the simulator: listings, cd/ls/pwd, ambiguous names
# and the numbered choice, the start-up location (-o, -n), and replies of odd shapes. Output
# is plain (pipes) unless a test needs a terminal.
import io
import re

import pexpect
import pytest

from routes_scripts import script
from simulator import DEFAULT_PASSWORD, DEFAULT_USER, reply

# Also run against the Windows build under Wine (scripts/test-windows).
pytestmark = pytest.mark.wine

SIGN_IN = ("-u", DEFAULT_USER, "-p", DEFAULT_PASSWORD, "--no-save-session")
LAB = "/Infrastructure Services/Lab"
LAB_LISTING = (
    "     269  Node   Unknown    legacy-ups\n"
    "     266  Node   Warning    Node A\n"
    "     267  Node   Minor      node a\n"
    "     265  Node   Critical   router\\edge\n"
    "     268  Node   Normal     web server 1\n"
    "     263  Node   Testing    Ωmega\n"
)
ESCAPE = b"\x1b"


def run(orvshell, sim, *args, **kwargs):
    return orvshell("-s", sim.url, *SIGN_IN, *args, **kwargs)


def commands(*lines):
    return [arg for line in lines for arg in ("-c", line)]


def errors(sim, text):
    """Standard error after the sign-in line."""
    return f"Connecting to {sim.url}...\n{text}"


def children_requests(sim, parent):
    return sim.requests("GET", f"/v1/objects?parent={parent}" if parent else "/v1/objects")


def test_listing_is_sorted_by_name_in_columns(sim, orvshell):
    r = run(orvshell, sim, *commands("ls /", f'ls "{LAB}"'))
    assert (r.returncode, r.err) == (0, errors(sim, ""))
    assert r.out == (
        "       4  DashboardRoot  Normal     Dashboards\n"
        "       1  Network        Normal     Entire Network\n"
        "       2  ServiceRoot    Normal     Infrastructure Services\n"
        "       3  TemplateRoot   Normal     Templates\n" + LAB_LISTING)


def test_listing_at_a_terminal_has_coloured_states(sim, orvshell):
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, "-o", "262")
    child.logfile_read = io.BytesIO()
    child.expect_exact("/Lab>")
    child.sendline("ls")
    child.expect_exact("Ωmega".encode())
    seen = child.before.decode()
    for line in [
        "     269  Node   \x1b[90mUnknown\x1b[0m    legacy-ups\r\n",
        "     266  Node   \x1b[36mWarning\x1b[0m    Node A\r\n",
        "     267  Node   \x1b[33mMinor\x1b[0m      node a\r\n",
        "     265  Node   \x1b[31;1mCritical\x1b[0m   router\\edge\r\n",
        "     268  Node   \x1b[32mNormal\x1b[0m     web server 1\r\n",
        "     263  Node   \x1b[35mTesting\x1b[0m    ",
    ]:
        assert line in seen
    child.sendline("exit")
    child.expect(pexpect.EOF)


NAVIGATION = [
    # command lines, exit code, stdout, stderr after the sign-in line
    (["cd Infrastructure Services", "cd Europe/Paris\\/Nord", "pwd", "cd ../..", "pwd", "cd -", "pwd"], 0,
     "/Infrastructure Services/Europe/Paris\\/Nord\n/Infrastructure Services\n"
     "/Infrastructure Services/Europe/Paris\\/Nord\n", ""),
    # no argument goes to the root; "-" swaps back and forth
    ([f'cd "{LAB}"', "cd", "pwd", "cd -", "pwd", "cd -", "pwd"], 0, f"/\n{LAB}\n/\n", ""),
    (["cd -", "pwd", "cd ..", "cd /", "pwd"], 0, "/\n/\n", ""),
    # "cd ." still makes the old location the previous one
    ([f"cd {LAB}", "cd .", "cd -", "pwd"], 0, f"{LAB}\n", ""),
    # a relative path, names ignoring case, an escaped backslash, a quoted name with spaces
    (["cd /infrastructure services/lab", "cd router\\\\edge", "pwd", 'cd "../web server 1"', "pwd"], 0,
     f"{LAB}/router\\\\edge\n{LAB}/web server 1\n", ""),
    (["cd /Infrastructure Services/Lab/ΩMEGA", "pwd"], 0, f"{LAB}/Ωmega\n", ""),
    # exact match wins over a match ignoring case; ambiguity lists every candidate
    ([f"cd {LAB}/node a", "pwd"], 0, f"{LAB}/node a\n", ""),
    ([f"cd {LAB}/NODE A", "pwd"], 1, "",
     'Error: name "NODE A" is ambiguous, use "cd #<id>" to select one of:\n'
     "   #266  Node A (Node)\n   #267  node a (Node)\n"),
    (["cd /Infrastructure Services/Nowhere/../Lab"], 1, "", 'Error: object "Nowhere" not found\n'),
    # ls takes a path and leaves the location alone; ".." at the root lists the top level
    ([f"cd {LAB}", "ls ../Lab/router\\\\edge", "ls bogus", "pwd"], 1, "", 'Error: object "bogus" not found\n'),
    (["ls ..", "pwd"], 0, None, ""),
    (["ls /Dashboards", "pwd"], 0, "/\n", ""),  # no children: nothing listed, success
    (["cd #263", "pwd", "cd -", "pwd"], 0, f"{LAB}/Ωmega\n/\n", ""),
    (["cd #0"], 1, "", 'Error: invalid object ID "0"\n'),
    (["cd #12x"], 1, "", 'Error: invalid object ID "12x"\n'),
    (["cd #"], 1, "", 'Error: invalid object ID ""\n'),
    (["cd #99999"], 1, "", "Error: object with ID 99999 does not exist\n"),
    (["cd #99999999999"], 1, "", "Error: object with ID 4294967295 does not exist\n"),
    (["cd @", "pwd"], 1, "", "Error: usage: cd @<name>\n"),
    (["cd @   "], 1, "", "Error: usage: cd @<name>\n"),
    (["cd @Ωmega", "pwd"], 0, f"{LAB}/Ωmega\n", ""),
    # one search result is taken whatever its name; one of several that matches is chosen
    (["cd @Ωm", "pwd"], 0, f"{LAB}/Ωmega\n", ""),
    (["cd @NODE A", "pwd"], 1, "",
     'Error: name "NODE A" is ambiguous, use "cd #<id>" to select one of:\n'
     "   #266  Node A (Node)\n   #267  node a (Node)\n"),
    (["cd @web server 1", "pwd"], 0, f"{LAB}/web server 1\n", ""),
    (["cd @no such thing", "pwd"], 1, "", 'Error: object "no such thing" not found\n'),
    # ls takes what cd takes, and stays where it is
    (["ls #262", "ls @lab", "pwd"], 0, LAB_LISTING * 2 + "/\n", ""),
    ([f"cd {LAB}", "cd /", "ls -", "pwd", "ls #0"], 1, LAB_LISTING + "/\n", 'Error: invalid object ID "0"\n'),
    (["ls @ "], 1, "", "Error: usage: ls @<name>\n"),
    (["ls #99999"], 1, "", "Error: object with ID 99999 does not exist\n"),
]


@pytest.mark.parametrize("lines, code, out, err", NAVIGATION)
def test_cd_ls_pwd(sim, orvshell, lines, code, out, err):
    r = run(orvshell, sim, *commands(*lines))
    assert (r.returncode, r.err) == (code, errors(sim, err))
    if out is not None:
        assert r.out == out


def test_status_shows_the_current_object(sim, orvshell):
    r = run(orvshell, sim, *commands("status", "cd #263", "status"))
    assert r.returncode == 0
    assert "  Location: /\n" in r.out
    assert f"  Location: {LAB}/Ωmega (Node [263])\n" in r.out


def test_two_listings_within_five_seconds_make_one_request(sim, orvshell):
    r = run(orvshell, sim, *commands(f"ls {LAB}", f"cd {LAB}", "ls", "ls ."))
    assert (r.returncode, r.out) == (0, LAB_LISTING * 3)
    assert len(children_requests(sim, 262)) == 1
    assert len(children_requests(sim, 0)) == 1
    assert len(children_requests(sim, 2)) == 1


@pytest.fixture
def duplicates(sim):
    """25 objects whose names contain "dup" and none is "dup" itself, in id order."""
    lab = sim.objects.walk("Infrastructure Services", "Lab")
    return [sim.objects.add(f"dup-{i:02d}", "Node", [lab["id"]]) for i in range(1, 26)]


def test_many_results_without_a_terminal_list_twenty_candidates(sim, orvshell, duplicates):
    r = run(orvshell, sim, "-c", "cd @dup", "-c", "pwd")
    lines = "".join(f"   #{o['id']}  {o['name']} (Node)\n" for o in duplicates[:20])
    assert (r.returncode, r.out) == (1, "")
    assert r.err == errors(sim, 'Error: name "dup" is ambiguous, use "cd #<id>" to select one of:\n'
                           + lines + "   (5 more objects not shown)\n")


def choose(orvshell, sim, answer, eof=False, name="dup", count=20):
    child = orvshell.spawn("-s", sim.url, *SIGN_IN)
    child.logfile_read = io.BytesIO()
    child.expect_exact(":/>")
    child.sendline(f"cd @{name}")
    child.expect_exact(f"Select object (1-{count}): ")
    shown = child.before.decode()
    if eof:
        child.sendcontrol("d")
    else:
        child.sendline(answer)
    child.sendline("pwd")
    child.expect(r"\r\n(/[^\r\n]*)\r\n")
    location = child.match.group(1).decode()
    after = child.before.decode()
    child.sendline("exit")
    child.expect(pexpect.EOF)
    return shown, after, location


@pytest.mark.parametrize("answer, message, chosen", [
    ("7", None, 7),
    ("0", "invalid selection", None),
    ("21", "invalid selection", None),
    ("3x", "invalid selection", None),
    ("-1", "invalid selection", None),
    # a name, or the start of one, among those shown (dup-21 to dup-25 are not)
    ("DUP-07", None, 7),
    ("dup-2", None, 20),
    ("dup-1", '"dup-1" matches more than one object', None),
    ("nothing", "invalid selection", None),
    ("", None, None),
    (None, None, None),  # end of input
])
def test_numbered_choice_at_a_terminal(sim, orvshell, duplicates, answer, message, chosen):
    shown, after, location = choose(orvshell, sim, answer, eof=answer is None)
    for number, o in enumerate(duplicates[:20], 1):
        assert f"  {number:2d}. {LAB}/{o['name']} (Node) #{o['id']}\r\n" in shown
    assert duplicates[20]["name"] not in shown
    assert "\x1b[90m5 more objects not shown\x1b[0m" in shown
    if message:
        assert f"\x1b[31;1mError: {message}\x1b[0m" in after
    else:
        assert "Error" not in after
    assert location == (f"{LAB}/dup-{chosen:02d}" if chosen else "/")


def test_objects_of_one_name_are_told_apart_by_their_paths(sim, orvshell):
    zurich = sim.objects.walk("Infrastructure Services", "Europe", "Zürich")
    lab = sim.objects.walk("Infrastructure Services", "Lab")
    first = sim.objects.add("wan port", "Interface", [zurich["id"]])
    second = sim.objects.add("wan port", "Interface", [lab["id"]])
    shown, after, location = choose(orvshell, sim, "2", name="wan port", count=2)
    assert ("   1. /Infrastructure Services/Europe/Zürich/wan port (Interface) #%d\r\n"
            "   2. %s/wan port (Interface) #%d\r\n" % (first["id"], LAB, second["id"])) in shown
    assert location == f"{LAB}/wan port"
    # The parent they share was asked for once while the choice was made (and once more
    # for the path of the chosen one).
    services = sim.objects.walk("Infrastructure Services")["id"]
    assert len(sim.requests("GET", f"/v1/objects/{services}")) == 2


STARTUP = [
    # options, exit code, stdout, stderr after the sign-in line
    (["-o", "11"], 0, "/Infrastructure Services/Europe/Zürich/zrh-core-01\n", ""),
    (["-o", "0x107"], 0, f"{LAB}/Ωmega\n", ""),
    (["-o", "99999"], 1, "", "Error: object with ID 99999 does not exist\n"),
    (["-n", "Ωmega"], 0, f"{LAB}/Ωmega\n", ""),
    # the first result in the server's order, without asking
    (["-n", "zrh"], 0, "/Infrastructure Services/Europe/Zürich/zrh-core-01\n", ""),
    (["-n", "NODE A"], 0, f"{LAB}/Node A\n", ""),
    (["-n", "nothing like it"], 1, "", 'Error: object "nothing like it" not found\n'),
]


@pytest.mark.parametrize("options, code, out, err", STARTUP)
def test_start_up_location(sim, orvshell, options, code, out, err):
    r = run(orvshell, sim, *options, "-c", "pwd")
    assert (r.returncode, r.out, r.err) == (code, out, errors(sim, err))


def test_start_up_location_errors_from_the_server(sim, orvshell):
    lab = sim.objects.walk("Infrastructure Services", "Lab")
    sim.objects.deny(lab["id"])
    r = run(orvshell, sim, "-o", str(lab["id"]), "-c", "pwd")
    assert (r.returncode, r.out, r.err) == (1, "", errors(sim, f"Error: access denied to object with ID {lab['id']}\n"))

    sim.override("POST", "/v1/objects/search", reply.json(500, {"reason": "Search is down"}))
    r = run(orvshell, sim, "-n", "x", "-c", "pwd")
    assert (r.returncode, r.out, r.err) == (1, "", errors(sim, "Error: Search is down\n"))

    # A server that cannot be reached any more ends the run with exit code 2.
    sim.override("GET", "/v1/objects/11", reply.drop())
    r = run(orvshell, sim, "-o", "11", "-c", "pwd")
    assert (r.returncode, r.out) == (2, "")
    assert r.err.startswith(errors(sim, "Error: ")) and r.err.count("\n") == 2


def test_path_from_an_id_survives_cycles_denied_parents_and_deep_chains(sim, orvshell):
    a = sim.objects.add("A", "Node")
    b = sim.objects.add("B", "Node", [a["id"]])
    sim.objects.set_parents(a["id"], [b["id"], "1", 2.5, None])
    chain = sim.objects.chain(70)
    denied = sim.objects.add("Denied", "Container")
    below = sim.objects.add("below", "Node", [denied["id"], 999999])
    sim.objects.deny(denied["id"])
    r = run(orvshell, sim, *commands(f"cd #{a['id']}", "pwd", f"cd #{chain[-1]['id']}", "pwd",
                                     f"cd #{below['id']}", "pwd"))
    assert r.returncode == 0
    deep = "".join(f"/level-{i}" for i in range(7, 71))
    assert r.out == f"/B/A\n{deep}\n/below\n"


def test_parent_walk_with_thousands_of_parents_is_capped(sim, orvshell):
    leaf = sim.objects.add("leaf", "Node")
    sim.objects.set_parents(leaf["id"], list(range(700000, 702000)))  # none of them exists
    r = run(orvshell, sim, *commands(f"cd #{leaf['id']}", "pwd"))
    assert (r.returncode, r.out) == (0, "/leaf\n"), r.err
    assert len([q for q in sim.requests("GET") if re.fullmatch(r"/v1/objects/\d+", q.path)]) == 1 + 16


def test_interrupt_ends_the_whole_parent_walk(sim, orvshell):
    leaf = sim.objects.add("leaf", "Node")
    parents = list(range(700000, 700005))
    sim.objects.set_parents(leaf["id"], parents)
    sim.override("GET", re.compile(r"/v1/objects/7000\d\d"), reply.hang())
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, timeout=20)
    child.expect_exact(":/>")
    child.sendline(f"cd #{leaf['id']}")
    sim.wait_for_request("GET", f"/v1/objects/{parents[0]}")
    child.sendintr()
    child.expect_exact("Error: Request cancelled")
    child.sendline("pwd")
    child.expect(r"\r\n(/[^\r\n]*)\r\n")
    assert child.match.group(1) == b"/"
    child.sendline("exit")
    child.expect(pexpect.EOF)
    assert [q.path for q in sim.requests("GET") if q.path.startswith("/v1/objects/7000")] == [
        f"/v1/objects/{parents[0]}"]


def test_odd_records_and_names(sim, orvshell):
    lab = sim.objects.walk("Infrastructure Services", "Lab")
    for value in [{"id": "0x1A", "name": "hex id", "class": "Odd"}, {"name": "no id"}, 17, {"id": 7.0, "name": "real"},
                  {"id": True, "name": "true id"}, {"id": 500, "name": None, "class": 5, "status": "x"}]:
        sim.objects.add_raw(value, parent=lab["id"])
    sim.objects.add("a\"quoted\" name", "Node", [lab["id"]], id=600)
    sim.objects.add("esc\x1b[2Jape\x07", "Evil\x1b]0;x\x07", [lab["id"]], status=-1, id=601)
    r = run(orvshell, sim, *commands(f"ls {LAB}", f"cd {LAB}/a\"quoted\" name", "pwd"))
    assert r.returncode == 0, r.err
    assert ESCAPE not in r.stdout + r.stderr
    listing, pwd = r.out[:-len(f"{LAB}/a\"quoted\" name\n")], r.out[-len(f"{LAB}/a\"quoted\" name\n"):]
    assert pwd == f"{LAB}/a\"quoted\" name\n"
    assert listing.startswith(
        "     500              Normal     \n"
        "     600  Node        Normal     a\"quoted\" name\n"
        "     601  Evil?]0;x?  Unknown    esc?[2Jape?\n"
        "      26  Odd         Normal     hex id\n"
        "     269  Node        Unknown    legacy-ups\n")
    # true reads as id 1; a real is no id and a record without one drops out
    assert "       1              Normal     true id\n" in listing
    assert "no id" not in listing and "real" not in listing


def test_hidden_format_characters_are_shown_by_name(sim, orvshell):
    # "bidi" U+202E "txt.exe" would read as "bidiexe.txt"
    lab = sim.objects.walk("Infrastructure Services", "Lab")
    sim.objects.add("bidi\u202etxt.exe", "Node\u200b", [lab["id"]], id=602)
    sim.scripts.on(None, script.refuse(404, "Invalid object identifier"))
    r = run(orvshell, sim, *commands(f"ls {LAB}", "cd #602", "pwd", "= 1"))
    assert r.out.startswith("     602  Node<U+200B>  Normal     bidi<U+202E>txt.exe\n"), r.out
    assert r.out.endswith(f"{LAB}/bidi<U+202E>txt.exe\n")
    assert r.err.endswith("Error: object bidi<U+202E>txt.exe [602] does not exist\n")
    assert "\u202e" not in r.out + r.err and "\u200b" not in r.out + r.err


@pytest.mark.parametrize("body", [
    b'{"objects": []}',
    b'"text"',
    b"not json",
    b'[{"id": 5, "name": "bad \xff utf-8"}]',
    b"",
])
def test_children_replies_of_the_wrong_shape(sim, orvshell, body):
    sim.override("GET", "/v1/objects?parent=262", reply.text(200, body, content_type="application/json"))
    r = run(orvshell, sim, *commands(f"ls {LAB}", "pwd"))
    if body.startswith(b"{"):
        assert (r.returncode, r.out) == (0, "/\n")  # a valid reply of another shape lists nothing
    else:
        assert (r.returncode, r.out) == (1, "")
        assert r.err == errors(sim, "Error: Empty or malformed response received from server\n")


def test_children_list_beyond_two_million_objects_is_refused(sim, orvshell):
    # Small objects take several times their text as records: such a reply, well under the
    # reply size limit, would take gigabytes.
    body = b"[" + b",".join([b'{"id":7}'] * 2_000_001) + b"]"
    sim.override("GET", "/v1/objects?parent=262", reply.text(200, body, content_type="application/json"))
    r = run(orvshell, sim, *commands(f"ls {LAB}", "pwd"), timeout=60)
    assert (r.returncode, r.out) == (1, "")
    assert r.err == errors(sim, "Error: server sent a list of more than 2000000 objects\n")


def test_failed_lookups_during_resolution(sim, orvshell):
    lab = sim.objects.walk("Infrastructure Services", "Lab")
    sim.objects.hide(lab["id"])
    r = run(orvshell, sim, *commands(f"cd {LAB}/Ωmega"))
    assert (r.returncode, r.err) == (1, errors(sim, "Error: Invalid object identifier\n"))

    # The server goes away between two components: one error, exit code 2, no hang.
    sim.clear_overrides()
    sim.clear_log()
    sim.objects.hidden.clear()
    sim.override("GET", "/v1/objects?parent=2", reply.drop())
    r = run(orvshell, sim, *commands(f"cd {LAB}", "pwd"))
    assert (r.returncode, r.out) == (2, "")
    assert r.err.startswith(errors(sim, "Error: ")) and r.err.count("\n") == 2
    assert len(children_requests(sim, 0)) == 1 and len(children_requests(sim, 262)) == 0


def test_search_answered_with_not_found_is_no_result(sim, orvshell):
    sim.override("POST", "/v1/objects/search", reply.json(404, {"reason": "No matching objects found"}))
    r = run(orvshell, sim, *commands("cd @Lab"))
    assert (r.returncode, r.err) == (1, errors(sim, 'Error: object "Lab" not found\n'))
    assert sim.requests("POST", "/v1/objects/search")[0].json == {"name": "Lab"}


def test_object_requests_renew_the_session_once(sim, orvshell):
    expired = reply.json(401, {"reason": "Invalid or expired access token"})
    sim.override("GET", "/v1/objects", expired, reply.default())
    sim.override("GET", "/v1/objects/263", expired, reply.default())
    r = run(orvshell, sim, *commands("ls /", "cd #263", "pwd"))
    assert (r.returncode, r.out.splitlines()[-1]) == (0, f"{LAB}/Ωmega")
    assert len(sim.requests("POST", "/v1/login")) == 3
    assert len(children_requests(sim, 0)) == 2

    # A second refusal after the renewal is a failure of the command.
    sim.clear_log()
    sim.override("POST", "/v1/objects/search", expired)
    r = run(orvshell, sim, *commands("cd @Lab"))
    assert (r.returncode, r.out) == (1, "")
    assert r.err.endswith("Error: Invalid or expired access token\n")
    assert len(sim.requests("POST", "/v1/objects/search")) == 2
