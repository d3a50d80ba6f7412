#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks that every folder under src/ includes only its own headers and those of the layers
below it (the same order as the libraries in CMakeLists.txt and ARCHITECTURE.md).

    check_layers.py SRC_DIR
"""
import pathlib
import re
import sys

INFRASTRUCTURE = ["util", "terminal", "transport"]
SUBSYSTEMS = ["objects", "scripts", "console", "assistant"]
ALLOWED = {
    "util": [],
    "terminal": ["util"],
    "transport": ["util", "terminal"],
    "session": INFRASTRUCTURE,
    **{name: INFRASTRUCTURE for name in SUBSYSTEMS},
    "shell": INFRASTRUCTURE + SUBSYSTEMS,
    "main": INFRASTRUCTURE + ["session"] + SUBSYSTEMS + ["shell"],
}
# "dir/file.h", and <dir/file.h> naming a folder of src/ (other <...> folders are libraries).
INCLUDE = re.compile(r'^\s*#\s*include\s+(?:"([^/"]+)/[^"]+"|<([^/>]+)/[^>]+>)', re.MULTILINE)


def violations(src: pathlib.Path):
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp", ".in") or path.parent == src:
            continue
        folder = path.relative_to(src).parts[0]
        if folder not in ALLOWED:
            yield f"{path.relative_to(src)}: folder {folder!r} is not a known layer"
            continue
        allowed = set(ALLOWED[folder]) | {folder}
        for quoted, angled in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            target = quoted or angled
            if angled and angled not in ALLOWED:
                continue
            if target not in allowed:
                yield f"{path.relative_to(src)}: includes {target}/, which is not below {folder}/"


def main() -> int:
    found = list(violations(pathlib.Path(sys.argv[1])))
    for line in found:
        print(line)
    print(f"layering: {len(found)} violation(s)")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
