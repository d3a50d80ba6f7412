#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
# Fails when a C++ file differs from the house style in .clang-format; prints the files.
# To reformat: clang-format -i $(git ls-files '*.cpp' '*.h')
import pathlib
import subprocess
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
files = sorted(str(p) for folder in ("src", "tests", "bench", "fuzz") for pattern in ("*.cpp", "*.h")
               for p in (root / folder).rglob(pattern))
differing = []
for name in files:
    result = subprocess.run(["clang-format", "--dry-run", "--Werror", name], cwd=root,
                            capture_output=True, text=True)
    if result.returncode != 0:
        differing.append(name)
for name in differing:
    print(f"{pathlib.Path(name).relative_to(root)}: differs from .clang-format")
sys.exit(1 if differing else 0)
