"""The README's code blocks, run as written: the Python blocks in order in one
session (a reader pastes them one after another), in a directory holding the
feeds and extracts they name; the shell blocks checked for syntax and for the
files they name (the two setup commands are what CI itself runs)."""
import importlib.util
import pathlib
import re
import subprocess
import sys

import pytest

from conftest import ROOT, SHARED_DATA, data_file

README = ROOT / "README.md"
SHELL_START = re.compile(r"^(bash |cmake |ctest |PY=|PYTHONPATH=|LD_PRELOAD=|python3 )")


def code_blocks():
    """(first line number, text) of every indented code block, dedented."""
    lines = README.read_text().split("\n")
    blocks, k = [], 0
    while k < len(lines):
        line = lines[k]
        indent = len(line) - len(line.lstrip(" "))
        if line.strip() and indent >= 4 and (k == 0 or not lines[k - 1].strip()):
            start, body = k, []
            while k < len(lines) and (not lines[k].strip() or lines[k].startswith(" " * indent)):
                body.append(lines[k][indent:])
                k += 1
            blocks.append((start + 1, "\n".join(body).strip("\n")))
        else:
            k += 1
    return blocks


def is_shell(text):
    return bool(SHELL_START.match(text.lstrip()))


def test_the_readme_has_the_blocks_this_test_expects():
    blocks = code_blocks()
    shell = [text for _, text in blocks if is_shell(text)]
    python = [text for _, text in blocks if not is_shell(text)]
    # Every block is one or the other, and the two commands come first.
    assert shell[:2] == ["bash scripts/setup.sh && python3 examples/demo.py", "bash scripts/test.sh"]
    assert len(python) >= 3
    for text in python:
        compile(text, "README", "exec")


@pytest.mark.parametrize("line", [line for line, text in code_blocks() if is_shell(text)])
def test_shell_blocks_parse_and_name_files_that_exist(line):
    text = dict(code_blocks())[line]
    result = subprocess.run(["bash", "-n"], input=text, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    for path in re.findall(r"(?:scripts|examples|python/tests)/[\w./]+", text):
        assert (ROOT / path).exists(), f"README line {line} names {path}, which does not exist"
    if "pelmor_python" in text:  # the interpreter line runs as written
        out = subprocess.run(["bash", "-c", '. scripts/python.sh && pelmor_python'], cwd=ROOT,
                             capture_output=True, text=True, check=True)
        assert out.stdout.strip()


def test_python_blocks_run_in_order(tmp_path, capsys):
    blocks = [(line, text) for line, text in code_blocks() if not is_shell(text)]
    named = sorted({name for _, text in blocks for name in re.findall(r'"([\w-]+\.(?:zip|osm\.pbf))"', text)})
    missing = []
    for name in named:
        source = data_file(name)
        if source is not None:
            (tmp_path / name).symlink_to(source)
        else:
            missing.append(name)
    if missing:
        pytest.skip(f"the README's blocks need {', '.join(missing)} from {SHARED_DATA} (set PELMOR_DATA_DIR)")
    if importlib.util.find_spec("osmium") is None:
        pytest.skip("the README's street block needs the osmium package (scripts/setup.sh installs it)")
    # The converter is importable once installed; from a build tree it is in scripts/.
    sys.path.insert(0, str(ROOT / "scripts"))
    session = {"__name__": "__readme__"}
    try:
        with capsys.disabled():
            print()
            for line, text in blocks:
                print(f"README line {line}:")
                exec(compile(text, f"README.md:{line}", "exec"), session)
    finally:
        sys.path.remove(str(ROOT / "scripts"))


@pytest.fixture(autouse=True)
def _in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
