# SPDX-License-Identifier: Apache-2.0
# Installing and packaging: the program under both names, the manual page, shell completion,
# and the Debian package with its computed dependencies.
import gzip
import os
import re
import shutil
import subprocess
from pathlib import Path

import pexpect
import pytest

ROOT = Path(__file__).resolve().parents[2]


def build_dir():
    program = os.environ.get("ORVSHELL_BIN")
    if not program:
        pytest.skip("needs ORVSHELL_BIN from ctest to find the build folder")
    return Path(program).parent


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, timeout=300, **kwargs)


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    prefix = tmp_path_factory.mktemp("prefix")
    staged = tmp_path_factory.mktemp("destdir")
    for extra, env in (([], None), ([], {**os.environ, "DESTDIR": str(staged)})):
        result = run("cmake", "--install", str(build_dir()), "--prefix", str(prefix), *extra, env=env)
        assert result.returncode == 0, result.stderr
    return prefix, staged


def test_install_puts_every_file_in_its_place(installed):
    prefix, staged = installed
    for root in (prefix, staged / str(prefix).lstrip("/")):
        assert os.readlink(root / "bin" / "orvai") == "orvshell"
        assert os.readlink(root / "share/man/man1/orvai.1.gz") == "orvshell.1.gz"
        assert (root / "share/man/man1/orvshell.1.gz").is_file()
        assert (root / "share/bash-completion/completions/orvshell").is_file()
        assert os.readlink(root / "share/bash-completion/completions/orvai") == "orvshell"
        assert (root / "share/zsh/vendor-completions/_orvshell").is_file()
    result = run(str(prefix / "bin" / "orvai"), "--version")
    assert result.stdout.startswith("Orvane AI Assistant  Version 7.0.5")


def test_manual_page_renders_without_warnings(installed):
    prefix, _ = installed
    page = gzip.decompress((prefix / "share/man/man1/orvshell.1.gz").read_bytes()).decode()
    checked = run("groff", "-ww", "-z", "-man", input=page)
    assert (checked.returncode, checked.stderr) == (0, "")
    shown = run("man", "-l", str(prefix / "share/man/man1/orvai.1.gz"), env={**os.environ, "MANPAGER": "cat",
                                                                            "MANWIDTH": "80"})
    assert shown.returncode == 0, shown.stderr
    for text in ("--no-verify-ssl", "ORVANE_PASSWORD", "sessions.json", "interfaces", "EXIT STATUS"):
        assert text in shown.stdout


@pytest.fixture(scope="module")
def package(tmp_path_factory):
    if not shutil.which("cpack") or not shutil.which("dpkg-deb"):
        pytest.skip("needs cpack and dpkg-deb")
    out = tmp_path_factory.mktemp("package")
    result = run("cpack", "-G", "DEB", "-B", str(out), "--config", str(build_dir() / "CPackConfig.cmake"))
    assert result.returncode == 0, result.stdout + result.stderr
    [deb] = out.glob("orvshell_7.0.5_amd64.deb")
    root = tmp_path_factory.mktemp("root")
    assert run("dpkg-deb", "-x", str(deb), str(root)).returncode == 0
    return deb, root


def test_package_runs_from_a_temporary_root(package):
    _, root = package
    version = run(str(root / "usr/bin/orvshell"), "--version")
    assert version.stdout.startswith("Orvane Shell  Version 7.0.5")
    helped = run(str(root / "usr/bin/orvai"), "--help")
    assert helped.returncode == 0
    assert "Usage: orvai [OPTIONS] [message]" in helped.stdout
    assert (root / "usr/share/man/man1/orvshell.1.gz").is_file()
    assert (root / "usr/share/doc/orvshell/copyright").is_file()


def test_package_depends_on_the_libraries_the_program_links(package):
    deb, root = package
    depends = run("dpkg-deb", "-f", str(deb), "Depends").stdout
    needed = [line.split("[")[1].rstrip("]") for line in
              run("readelf", "-d", str(root / "usr/bin/orvshell")).stdout.splitlines() if "(NEEDED)" in line]
    assert needed
    for library in needed:
        # The package that ships the library under that exact file name.
        owners = [line.split(":")[0] for line in run("dpkg", "-S", library).stdout.splitlines()
                  if line.endswith("/" + library)]
        assert owners, library
        assert any(owner in depends for owner in owners), f"{library} ({owners}) not in Depends: {depends}"


def test_lintian_finds_no_errors(package):
    if not shutil.which("lintian"):
        pytest.skip("needs lintian")
    deb, _ = package
    result = run("lintian", "--no-tag-display-limit", str(deb))
    errors = [line for line in result.stdout.splitlines() if line.startswith("E:")]
    # A tree that links its own libcurl (scripts/bootstrap's) embeds curl, which Debian refuses;
    # scripts/package builds packages with Debian's libcurl instead. Every other error counts.
    cache = (build_dir() / "CMakeCache.txt").read_text()
    if re.search(r"^ORV_CURL_LEAN:\w+=.+$", cache, re.MULTILINE):
        errors = [line for line in errors if line != "E: orvshell: embedded-library curl [usr/bin/orvshell]"]
    assert errors == [], result.stdout


def complete(shell, setup, typed, expected):
    child = pexpect.spawn(shell[0], shell[1:], env={**os.environ, "PS1": "$ ", "PROMPT": "$ ", "TERM": "dumb"},
                          encoding="utf-8", timeout=15)
    try:
        child.expect_exact("$ ")
        for line in setup:
            child.sendline(line)
            child.expect_exact("$ ")
        child.send(typed + "\t\t")
        child.expect(expected)
    finally:
        child.sendcontrol("c")
        child.close(force=True)


def saved_servers(folder, *servers):
    """A session file with these servers, as the program writes it; the folder for APPDATA."""
    (folder / "orvshell").mkdir(parents=True)
    entries = ",\n".join(f'  "{server}": {{\n    "token": "secret-token",\n    "savedAt": 1\n  }}' for server in servers)
    (folder / "orvshell" / "sessions.json").write_text("{\n" + entries + "\n}")
    return folder


def test_bash_completes_options_saved_servers_and_users(installed, tmp_path):
    prefix, _ = installed
    appdata = saved_servers(tmp_path, "https://saved.example:8443", "http://127.0.0.1:18080")
    setup = ["source /usr/share/bash-completion/bash_completion",
             f"source {prefix}/share/bash-completion/completions/orvshell", f"export APPDATA={appdata}"]
    bash = ["bash", "--norc", "--noprofile", "-i"]
    complete(bash, setup, "orvshell --no-", r"--no-save-session\s+--no-startup-file\s+--no-verify-ssl")
    complete(bash, setup, "orvai -s http", r"http://127\.0\.0\.1:18080\s+https://saved\.example:8443")
    complete(bash, setup, "orvshell -u roo", r"-u root")
    # Addresses hold colons, which bash takes for word breaks unless told otherwise.
    complete(bash, setup, "orvshell -s https://sa", r"-s https://saved\.example:8443 ")
    complete(bash, setup, "orvshell --server=http://1", r"--server=http://127\.0\.0\.1:18080 ")
    complete(bash, setup, "orvai -s https://saved.example:8", r"-s https://saved\.example:8443 ")


def test_zsh_completes_options_and_saved_servers(installed, tmp_path):
    prefix, _ = installed
    setup = [f"fpath=({prefix}/share/zsh/vendor-completions $fpath)", "autoload -Uz compinit && compinit -u"]
    zsh = ["zsh", "-f", "-i"]
    complete(zsh, setup, "orvshell --pl", r"--plain")
    one = saved_servers(tmp_path / "one", "http://127.0.0.1:18080")
    complete(zsh, [*setup, f"export APPDATA={one}"], "orvshell -s ", r"-s http://127\.0\.0\.1:18080 ")
    two = saved_servers(tmp_path / "two", "https://saved.example:8443", "http://127.0.0.1:18080")
    complete(zsh, [*setup, f"export APPDATA={two}"], "orvai -s https://sa", r"-s https://saved\.example:8443 ")
    complete(zsh, [*setup, f"export APPDATA={two}"], "orvshell --server=http://1",
             r"--server=http://127\.0\.0\.1:18080 ")
