# SPDX-License-Identifier: Apache-2.0
# Test-side helpers for the end-to-end tests: running the orvshell binary with an allow-listed
# environment, and making throwaway TLS certificates with the openssl command.
from __future__ import annotations

import getpass
import os
import shutil
import subprocess
import warnings
from dataclasses import dataclass
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
DEFAULT_BIN = REPO / "build" / "orvshell"
# The only variables a run takes from the test process: finding programs, the locale, and the
# sanitizers' settings of a sanitizer build. Everything else the client reads (the server and
# credentials, NO_COLOR, TERM, proxies, CA bundles, the per-user folder) comes from the test.
KEPT_VARS = ("PATH", "LANG", "LANGUAGE", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")
KEPT_PREFIXES = ("LC_",)
# Set to scripts/windows/wine-run, the tests run the Windows build (ORVSHELL_BIN names the
# .exe) under Wine, through pipes only: a run that needs a pseudo-terminal, another argv[0] or a
# swapped CA bundle is skipped. Wine's own variables pass to each run.
WINE_RUN = os.environ.get("ORV_WINE_RUN")
WINE_VARS = ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "WINEARCH", "WINESERVER")


def _wine_appdata() -> Path:
    """The APPDATA folder of the Wine prefix's user (Wine names the user as the system does)."""
    prefix = Path(os.environ["WINEPREFIX"])
    return prefix / "drive_c" / "users" / getpass.getuser() / "AppData" / "Roaming"


def _skip_under_wine(what: str) -> None:
    if WINE_RUN:
        import pytest
        pytest.skip(f"{what} is not tested under Wine")


def clean_env(extra: dict | None = None) -> dict:
    """The allow-listed part of our environment; extra adds variables, and a value of None
    removes one."""
    env = {k: v for k, v in os.environ.items() if k in KEPT_VARS or k.startswith(KEPT_PREFIXES)}
    for key, value in (extra or {}).items():
        if value is None:
            env.pop(key, None)
        else:
            env[key] = str(value)
    return env
# libcurl trusts only the bundle at this path (it ignores SSL_CERT_FILE).
CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
# Runs "$@" with argv[0] "$3" while the file "$1" stands in for the file "$2", in a private
# mount namespace that ends with the program.
_TRUST_SCRIPT = 'mount --bind "$1" "$2" || exit 125; a0="$3"; shift 3; exec -a "$a0" "$@"'


def _trusting(ca_file: str, argv0: str, program: str, args: list) -> list:
    return ["unshare", "--mount", "bash", "-c", _TRUST_SCRIPT, "bash", str(ca_file), CA_BUNDLE, argv0, program, *args]


@dataclass
class Result:
    returncode: int
    stdout: bytes
    stderr: bytes

    @property
    def out(self) -> str:
        return self.stdout.decode("utf-8", "replace")

    @property
    def err(self) -> str:
        return self.stderr.decode("utf-8", "replace")


class Orvshell:
    """Runs the client. One instance per test: APPDATA and HOME are fresh folders under
    tmp_dir and stay the same for every run within the test (so saved sessions carry over)."""

    def __init__(self, binary: str | os.PathLike, tmp_dir: Path):
        self.bin = Path(binary)
        self.appdata = tmp_dir / "appdata"
        if WINE_RUN:
            # Wine sets APPDATA to its own profile's folder whatever the caller gives: the tests
            # use that one, emptied for each (they run one at a time under Wine).
            self.appdata = _wine_appdata()
            shutil.rmtree(self.appdata / "orvshell", ignore_errors=True)
        self.home = tmp_dir / "home"
        self.bin_dir = tmp_dir / "bin"
        for d in (self.appdata, self.home, self.bin_dir):
            d.mkdir(parents=True, exist_ok=True)
        self._children: list = []
        self._processes: list = []

    @property
    def sessions_file(self) -> Path:
        return self.appdata / "orvshell" / "sessions.json"

    def env(self, extra: dict | None = None) -> dict:
        """The environment of a run: clean_env with APPDATA and HOME set to this test's
        folders and paging off (tests at a pseudo-terminal read long output as it is written);
        extra adds variables, and a value of None removes one."""
        if WINE_RUN:
            wine = {k: v for k, v in os.environ.items() if k in WINE_VARS}
            return clean_env({**wine, "HOME": self.home, "ORVANE_PAGER": "", **(extra or {})})
        return clean_env({"APPDATA": self.appdata, "HOME": self.home, "ORVANE_PAGER": "", **(extra or {})})

    def shown_user_file(self, name: str) -> str:
        """A per-user file's path as the program names it (Windows' own form under Wine)."""
        if WINE_RUN:
            return "C:\\users\\" + getpass.getuser() + "\\AppData\\Roaming\\orvshell\\" + name
        return str(self.appdata / "orvshell" / name)

    def program(self, name: str) -> str:
        """Path of a symlink to the binary under another name (e.g. "orvai", "ORVAI.exe")."""
        link = self.bin_dir / name
        if not link.exists():
            link.symlink_to(self.bin.resolve())
        return str(link)

    def _check_binary(self) -> None:
        if not os.access(self.bin, os.X_OK):
            raise FileNotFoundError(f"orvshell binary not found at {self.bin}: build it or set ORVSHELL_BIN")

    def __call__(self, *args, stdin: bytes | str = b"", env: dict | None = None, prog: str | None = None,
                 argv0: str | None = None, timeout: float = 30.0, cwd=None, trust: str | None = None) -> Result:
        """Run once with pipes for all three streams. prog runs it through a symlink of that
        name; argv0 sets argv[0] to any text (the binary itself is executed). trust: a CA
        file that replaces the system's CA bundle for this run only (needs root)."""
        self._check_binary()
        if argv0 is not None or trust:
            _skip_under_wine("another argv[0] or a swapped CA bundle")
        program = self.program(prog) if prog else str(self.bin)
        if isinstance(stdin, str):
            stdin = stdin.encode()
        argv = [argv0 if argv0 is not None else program, *map(str, args)]
        executable = program
        if trust:
            argv = _trusting(trust, argv[0], program, argv[1:])
            executable = None
        if WINE_RUN:
            argv = [WINE_RUN, *argv]
            executable = None
        for attempt in range(2):
            try:
                proc = subprocess.run(argv, executable=executable, input=stdin, capture_output=True,
                                      env=self.env(env), timeout=timeout, cwd=cwd)
            except subprocess.TimeoutExpired as e:
                raise TimeoutError(f"orvshell {list(args)} did not end within {timeout}s\n"
                                   f"stdout: {e.stdout!r}\nstderr: {e.stderr!r}") from None
            # Rarely, under load, a run under Wine has ended with status 1, nothing written and
            # nothing sent to the server, while the same run passes before and after: it is started
            # once more.
            if not (WINE_RUN and attempt == 0 and (proc.returncode, proc.stdout, proc.stderr) == (1, b"", b"")):
                break
            warnings.warn(f"{list(args)} ended under Wine with status 1 and no output; started again")
        return Result(proc.returncode, proc.stdout, proc.stderr)

    def start(self, *args, prog: str | None = None, stdin=subprocess.DEVNULL) -> subprocess.Popen:
        """Start in the background with pipes for standard output and error, for tests that
        signal the process (POSIX only); the process is killed when the test ends."""
        _skip_under_wine("signals sent to the process")
        self._check_binary()
        program = self.program(prog) if prog else str(self.bin)
        proc = subprocess.Popen([program, *map(str, args)], stdin=stdin, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=self.env())
        self._processes.append(proc)
        return proc

    def spawn(self, *args, env: dict | None = None, prog: str | None = None, timeout: float = 10.0,
              dimensions=(24, 120), trust: str | None = None):
        """Start under a pseudo-terminal with pexpect (same environment and trust rules); the
        child is ended when the test ends. timeout is pexpect's default for expect()."""
        import pexpect
        _skip_under_wine("a pseudo-terminal")
        self._check_binary()
        full_env = self.env(env)
        full_env.setdefault("TERM", "xterm")
        program = self.program(prog) if prog else str(self.bin)
        argv = [program, *map(str, args)]
        if trust:
            argv = _trusting(trust, program, program, argv[1:])
        child = pexpect.spawn(argv[0], argv[1:], env=full_env, timeout=timeout, dimensions=dimensions)
        self._children.append(child)
        return child

    def close(self) -> None:
        for child in self._children:
            if child.isalive():
                child.terminate(force=True)
            child.close(force=True)
        self._children.clear()
        for proc in self._processes:
            if proc.poll() is None:
                proc.kill()
            proc.communicate()
        self._processes.clear()


@dataclass
class Certs:
    dir: Path
    ca_file: str  # PEM of the throwaway CA
    cert_file: str  # server certificate for 127.0.0.1 and localhost
    key_file: str
    other_cert_file: str  # same CA, but only for other.example
    other_key_file: str


def make_certs(directory: Path) -> Certs:
    """A CA and two server certificates signed by it, made with the openssl command."""
    d = Path(directory)
    d.mkdir(parents=True, exist_ok=True)

    def openssl(*args):
        subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True, timeout=60)

    ec = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes")
    openssl("req", "-x509", *ec, "-keyout", d / "ca.key", "-out", d / "ca.pem", "-days", "30",
            "-subj", "/CN=Orvane Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    for serial, (name, cn, san) in enumerate([("server", "127.0.0.1", "IP:127.0.0.1,DNS:localhost"),
                                              ("other", "other.example", "DNS:other.example")], start=2):
        (d / f"{name}.ext").write_text(
            f"subjectAltName={san}\nbasicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
            "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid,issuer\n")
        openssl("req", "-new", *ec, "-keyout", d / f"{name}.key", "-out", d / f"{name}.csr", "-subj", f"/CN={cn}")
        openssl("x509", "-req", "-in", d / f"{name}.csr", "-CA", d / "ca.pem", "-CAkey", d / "ca.key",
                "-set_serial", serial, "-days", "30", "-extfile", d / f"{name}.ext", "-out", d / f"{name}.pem")
    return Certs(d, str(d / "ca.pem"), str(d / "server.pem"), str(d / "server.key"),
                 str(d / "other.pem"), str(d / "other.key"))
