# Installing puts both front ends into bin/: the program and the assistant's name for it.
import os
import subprocess
from pathlib import Path

import pytest


def test_install_puts_both_names_in_bin(tmp_path):
    program = os.environ.get("ORVSHELL_BIN")
    if not program:
        pytest.skip("needs ORVSHELL_BIN from ctest to find the build folder")
    build_dir = Path(program).parent
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(tmp_path)],
                   check=True, capture_output=True, timeout=120)
    bin_dir = tmp_path / "bin"
    assert (bin_dir / "orvai").is_symlink()
    assert os.readlink(bin_dir / "orvai") == "orvshell"
    result = subprocess.run([str(bin_dir / "orvai"), "--version"], capture_output=True, timeout=30)
    assert result.stdout.startswith(b"Orvane AI Assistant  Version 7.0.5")
