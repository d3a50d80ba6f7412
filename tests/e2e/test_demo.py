# SPDX-License-Identifier: Apache-2.0
# scripts/demo as a new user meets it: the shell opened on the simulator at once when nothing
# needs building, a build only of what changed, and the demo's files kept apart from the user's.
import os
import shutil
import time
from pathlib import Path

import pexpect

ROOT = Path(__file__).resolve().parents[2]
# Stands in for cmake: records its arguments and prints what a build of one changed file does.
FAKE_CMAKE = """#!/bin/sh
echo "$@" >"$FAKE_CMAKE_LOG"
echo "[ 10%] Built target orv_util"
echo "[ 50%] Building CXX object CMakeFiles/orv_main.dir/src/main/startup.cpp.o"
echo "[100%] Built target orvshell"
"""


def demo_tree(tmp_path, program):
    """A checkout with the demo script, the real simulator, and a configured build whose
    program is newer than every source."""
    root = tmp_path / "tree"
    (root / "scripts").mkdir(parents=True)
    shutil.copy(ROOT / "scripts" / "demo", root / "scripts" / "demo")
    # A first-time set-up that has nothing to do; the demo needs it only without a build.
    (root / "scripts" / "bootstrap").write_text("#!/bin/sh\necho '[100%] Built target orvshell'\n")
    (root / "scripts" / "bootstrap").chmod(0o755)
    (root / "tools").symlink_to(ROOT / "tools")
    (root / "src" / "main").mkdir(parents=True)
    sources = [root / "src" / "main" / "startup.cpp", root / "CMakeLists.txt"]
    for source in sources:
        source.write_text("")
    an_hour_ago = time.time() - 3600
    for path in [*sources, root / "src" / "main", root / "src"]:
        os.utime(path, (an_hour_ago, an_hour_ago))
    (root / "build").mkdir()
    (root / "build" / "CMakeCache.txt").write_text("")
    (root / "build" / "orvshell").symlink_to(program)
    return root


def start_demo(orvshell, tmp_path, root):
    fake_bin = tmp_path / "fake-bin"
    fake_bin.mkdir(exist_ok=True)
    (fake_bin / "cmake").write_text(FAKE_CMAKE)
    (fake_bin / "cmake").chmod(0o755)
    env = orvshell.env({"APPDATA": None, "TERM": "xterm", "PATH": f"{fake_bin}:{os.environ['PATH']}",
                        "FAKE_CMAKE_LOG": tmp_path / "cmake-args"})
    started = time.monotonic()
    child = pexpect.spawn(str(root / "scripts" / "demo"), env=env, timeout=20, dimensions=(24, 120))
    child.expect(r"127\.0\.0\.1:\d+:/>")
    return child, time.monotonic() - started


def test_demo_opens_the_shell_at_once_and_keeps_its_files_apart(orvshell, tmp_path):
    root = demo_tree(tmp_path, orvshell.bin.resolve())
    child, elapsed = start_demo(orvshell, tmp_path, root)
    try:
        print(f"demo with nothing to build: {elapsed:.2f} s to the prompt")
        shown = child.before.decode()
        # Nothing about building: the simulator's address, then the shell's own lines.
        assert shown.startswith("demo: simulator at http://127.0.0.1:"), shown
        assert not (tmp_path / "cmake-args").exists()
        assert "Try ls to list objects, cd <name> to go to one (Tab completes names), help for more." in shown
        child.sendline("ls")
        child.expect_exact("Entire Network")
        # Ctrl+D typed ahead while a command runs is lost by the terminal's line discipline:
        # it is sent at the next prompt, as a person would.
        child.expect(r"127\.0\.0\.1:\d+:/>")
        child.sendcontrol("d")
        child.expect_exact("Goodbye!")
        child.expect(pexpect.EOF)
    finally:
        child.close(force=True)
    assert child.exitstatus == 0
    # The demo's session and history are in its own folder; the user's folders stay untouched.
    folder = root / "build" / "demo" / "orvshell"
    assert '"http://127.0.0.1:' in (folder / "sessions.json").read_text()
    assert "ls" in (folder / "history").read_text()
    assert list(orvshell.home.iterdir()) == []


def test_demo_builds_only_the_program_when_a_source_changed(orvshell, tmp_path):
    root = demo_tree(tmp_path, orvshell.bin.resolve())
    (root / "src" / "main" / "startup.cpp").write_text("// changed\n")
    child, _ = start_demo(orvshell, tmp_path, root)
    try:
        shown = child.before.decode()
        assert "demo: building orvshell\r\n[ 50%] Building CXX object" in shown, shown
        assert "Built target" not in shown
        child.sendcontrol("d")
        child.expect(pexpect.EOF)
    finally:
        child.close(force=True)
    assert (tmp_path / "cmake-args").read_text().startswith(f"--build {root}/build --target orvshell -j ")
