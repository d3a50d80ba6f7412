# SPDX-License-Identifier: Apache-2.0
# Tab completion of object paths at a pseudo-terminal: every level a Tab needs loaded at once,
# folders too large to list, and the question before a long list of candidates.
import time

import pexpect

from simulator import DEFAULT_PASSWORD, DEFAULT_USER, reply

SIGN_IN = ("-u", DEFAULT_USER, "-p", DEFAULT_PASSWORD, "--no-save-session")
NOTE = "(no answer from the server in time for completion)"


def interactive(orvshell, sim, dimensions=(24, 120)):
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, "--plain", dimensions=dimensions)
    child.expect_exact(f"{sim.host}:{sim.port}:/> ")
    return child


def lists_asked(sim):
    return [r.path for r in sim.requests("GET") if r.path.startswith("/v1/objects")]


def timed_tab(child, text, patterns, what):
    """Sends `text` (ending in Tab), waits for one of `patterns`; prints the time it took."""
    started = time.monotonic()
    child.send(text)
    index = child.expect_exact(patterns, timeout=5)
    print(f"{what}: answered in {time.monotonic() - started:.3f} s")
    return index


def test_three_levels_complete_on_the_first_tab(sim, orvshell):
    child = interactive(orvshell, sim)
    timed_tab(child, "cd /Infrastructure Services/Europe/Par\t", ["Paris\\/Nord/"], "three levels, nothing cached")
    assert lists_asked(sim) == ["/v1/objects", "/v1/objects?parent=2", "/v1/objects?parent=9"]
    # The lists serve the next Tabs and the command (within its own 5 s).
    child.send("\x15cd /Infrastructure Services/Eu\t")
    child.expect_exact("Europe/")
    child.send("\r")
    child.expect_exact(f"{sim.host}:{sim.port}:/Infrastructure Services/Europe> ")
    assert len(lists_asked(sim)) == 3


def test_a_slow_list_gives_a_note_then_the_name_search_answers(sim, orvshell):
    lab = sim.objects.walk("Infrastructure Services", "Lab")
    sim.objects.bulk(lab["id"], 100_000)
    sim.override("GET", f"/v1/objects?parent={lab['id']}", reply.default(delay_ms=3000))
    child = interactive(orvshell, sim)
    timed_tab(child, "cd /Infrastructure Services/Lab/host-09999\t", [NOTE], "list too slow")
    # The line comes back as it was, and the next Tab asks the search instead of the list.
    child.expect_exact("> cd /Infrastructure Services/Lab/host-09999")
    timed_tab(child, "9\t", ["9/"], "name search")
    child.send("\r")
    child.expect_exact(f"{sim.host}:{sim.port}:/Infrastructure Services/Lab/host-099999> ")
    searches = [r.json for r in sim.requests("POST", "/v1/objects/search")]
    assert searches == [{"name": "host-099999"}]
    # cd itself lists the folder.
    assert lists_asked(sim).count(f"/v1/objects?parent={lab['id']}") == 2


def test_a_tab_in_a_folder_of_100000_children(sim, orvshell):
    lab = sim.objects.walk("Infrastructure Services", "Lab")
    sim.objects.bulk(lab["id"], 100_000)
    child = interactive(orvshell, sim)
    # The list loads within the limit (the bell: 100 candidates, nothing to add) or the Tab
    # says it ran out of time; either way the next Tab answers with the 100 names.
    first = timed_tab(child, "cd /Infrastructure Services/Lab/host-0999\t", ["\x07", NOTE], "100,000 children")
    question = "Display all 100 possibilities? (y or n)"
    if first == 1:
        child.expect_exact("\x07")
        timed_tab(child, "\t", ["\x07"], "100,000 children, name search")
    timed_tab(child, "\t", [question], "100,000 children, second Tab")
    child.send("y")
    child.expect(r"host-099900/ +host-099913/")
    child.expect_exact("host-099999/")
    child.expect_exact("> cd /Infrastructure Services/Lab/host-0999")


def test_a_long_list_of_candidates_asks_first(sim, orvshell):
    lab = sim.objects.walk("Infrastructure Services", "Lab")
    sim.objects.bulk(lab["id"], 300)
    child = interactive(orvshell, sim)
    line = "cd /Infrastructure Services/Lab/host-000"
    child.send("cd /Infrastructure Services/Lab/h\t")
    child.expect_exact("ost-000")
    question = "\r\nDisplay all 300 possibilities? (y or n)"
    child.send("\t\t")
    child.expect_exact(question)
    # "n": nothing listed, the line as it was.
    child.send("n")
    child.expect_exact(f"\r\n{sim.host}:{sim.port}:/> {line}")
    child.expect(pexpect.TIMEOUT, timeout=0.3)
    assert b"host-000000/" not in child.before
    # "y": listed in 38 rows, a screenful (23 rows) at a time, then the line again.
    child.send("\t")
    child.expect_exact(question)
    child.send("y")
    child.expect_exact("--More--")
    rows = child.before.split(b"\r\n")[1:-1]
    assert len(rows) == 23 and rows[0].split() == [b"host-%06d/" % n for n in range(1, 300, 38)], rows
    child.send(" ")
    child.expect_exact(f"{sim.host}:{sim.port}:/> {line}")
    rows = child.before.split(b"\r\n")[:-1]
    assert len(rows) == 15 and rows[-1].split()[-1] == b"host-000266/", rows
    # "q" at "--More--" ends the list.
    child.send("\t")
    child.expect_exact(question)
    child.send("y")
    child.expect_exact("--More--")
    child.send("q")
    child.expect_exact(f"{sim.host}:{sim.port}:/> {line}")
    assert b"host-000024/" not in child.before
    # Ctrl+C at the question abandons the line.
    child.send("\t")
    child.expect_exact(question)
    child.sendintr()
    child.expect_exact(f"^C\r\n{sim.host}:{sim.port}:/> ")
    child.sendline("pwd")
    child.expect_exact("/\r\n")
