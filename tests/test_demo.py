"""The demo, run as a new user runs it from a bare clone: from a copy of the
checkout's examples, scripts and data with nothing beside it, it shows every
section, street half included, and each of its cross-checks holds."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import _pelmor
from conftest import ROOT

SECTIONS = [
    "matrix (53, 209) uint32",
    "street network sao-paulo.osm.pbf:",
    "walk minutes between 5 points",
    "bicycle minutes between 5 points",
    "walking access to ",
    "equal to aggregate_opportunity_sums over the walking matrix: True",
    "sao-paulo.zip with these streets:",
    "door-to-door minutes between the 5 points",
    "memory-mapped in ",
    "the same matrix: True",
    "min sooner than walking",
]


def test_a_bare_clone_shows_every_section(tmp_path):
    pytest.importorskip("osmium")
    clone = tmp_path / "pelmor"
    for folder in ("examples", "data"):
        shutil.copytree(ROOT / folder, clone / folder)
    (clone / "scripts").mkdir()
    shutil.copy(ROOT / "scripts" / "osm_to_street_arrays.py", clone / "scripts")
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(_pelmor.__file__).parent))
    env.pop("PELMOR_DATA_DIR", None)
    run = subprocess.run([sys.executable, str(clone / "examples" / "demo.py")], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    assert "skipped" not in run.stdout
    missing = [section for section in SECTIONS if section not in run.stdout]
    assert not missing, run.stdout
