import time, pexpect
from simulator import DEFAULT_PASSWORD, DEFAULT_USER
SIGN_IN = ("-u", DEFAULT_USER, "-p", DEFAULT_PASSWORD, "--no-save-session")
def test_probe(sim, orvshell):
    lab = sim.objects.walk("Infrastructure Services", "Lab")
    sim.objects.bulk(lab["id"], 100_000)
    child = orvshell.spawn("-s", sim.url, *SIGN_IN, "--plain")
    child.expect_exact(f"{sim.host}:{sim.port}:/> ")
    child.sendline("cd /Infrastructure Services")
    child.expect_exact("Services> ")
    for i in range(4):
        t = time.monotonic()
        child.send("Lab/host-0999\t" if i == 0 else "\t")
        r = child.expect([pexpect.TIMEOUT], timeout=3)
        print(i, time.monotonic() - t, repr(child.before[-300:]))
    print([ (r.path) for r in sim.requests("GET")])
    assert 0
