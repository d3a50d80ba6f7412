# SPDX-License-Identifier: Apache-2.0
# Fixtures of the end-to-end tests: the in-process simulator (plain and TLS) and the
# orvshell runner. Usage is described in tools/simulator/README.md.
import os
import subprocess
import sys
from pathlib import Path

import pytest

_SIMULATOR_DIR = Path(__file__).resolve().parents[2] / "tools" / "simulator"
sys.dont_write_bytecode = True  # keep the source folder clean when pytest imports it
sys.path.insert(0, str(_SIMULATOR_DIR))

import harness  # noqa: E402
import simulator  # noqa: E402


def pytest_configure(config):
    # scripts/test-windows runs the tests so marked against the Windows build under Wine.
    config.addinivalue_line("markers", "wine: runs under Wine too, through pipes (scripts/test-windows)")


def _serve(ssl_context=None, ca_file=None):
    sim = simulator.Simulator()
    sim.ca_file = ca_file
    sim.start("127.0.0.1", 0, ssl_context)
    return sim


def _finish(sim):
    sim.stop()
    # Shown by pytest only when the test failed.
    print(f"simulator log ({sim.url}):\n{sim.format_log()}")


@pytest.fixture
def sim():
    s = _serve()
    yield s
    _finish(s)


@pytest.fixture(scope="session")
def tls_certs(tmp_path_factory):
    return harness.make_certs(tmp_path_factory.mktemp("certs"))


@pytest.fixture
def tls_sim(tls_certs):
    s = _serve(simulator.server_ssl_context(tls_certs.cert_file, tls_certs.key_file), tls_certs.ca_file)
    yield s
    _finish(s)


@pytest.fixture
def tls_sim_wrong_host(tls_certs):
    """Serves a certificate of the same CA that names only other.example."""
    s = _serve(simulator.server_ssl_context(tls_certs.other_cert_file, tls_certs.other_key_file),
               tls_certs.ca_file)
    yield s
    _finish(s)


@pytest.fixture
def orvshell(tmp_path):
    runner = harness.Orvshell(os.environ.get("ORVSHELL_BIN") or harness.DEFAULT_BIN, tmp_path)
    yield runner
    runner.close()


# The system's CA bundle, which libcurl trusts alone: tests that need the test CA trusted bind
# a file over it in a private mount namespace.
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


@pytest.fixture(scope="session")
def can_swap_bundle():
    try:
        swap = ["unshare", "--mount", "sh", "-c", f"mount --bind {CA_BUNDLE} {CA_BUNDLE}"]
        ok = subprocess.run(swap, capture_output=True, timeout=10).returncode == 0
    except OSError:
        ok = False
    if not ok:
        pytest.skip("no private mount namespace to trust the test CA in")
