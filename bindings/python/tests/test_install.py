"""The package as `cmake --install` lays it out, imported by Debian's python3 from the prefix alone."""

import os
import subprocess

import pytest


def test_installed_package_imports_and_reads_from_its_prefix(files, tmp_path):
    build = os.environ.get("STRM_BUILD_DIR")
    if not build:
        pytest.skip("STRM_BUILD_DIR names no build tree")
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)], check=True, capture_output=True)
    environment = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "LD_LIBRARY_PATH")}
    environment["PYTHONPATH"] = str(prefix / "lib" / "python3" / "dist-packages")
    script = "import strm, sys; print(strm.__file__); print(strm.open(sys.argv[1]).read().shape)"
    out = subprocess.run(["/usr/bin/python3", "-c", script, files["edf"].path], check=True, capture_output=True,
                         text=True, env=environment).stdout.split("\n")
    assert out[0].startswith(str(prefix)) and out[1] == "(3, 2560)"
    maps = subprocess.run(["/usr/bin/python3", "-c", "import strm; print(open('/proc/self/maps').read())"],
                          check=True, capture_output=True, text=True, env=environment).stdout
    assert all(line.split()[-1].startswith(str(prefix)) for line in maps.splitlines() if "libstrm.so" in line)
