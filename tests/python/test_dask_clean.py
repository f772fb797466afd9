"""examples/dask_clean.py on a two-worker LocalCluster (worker processes)
over 200 copies of the checked-in files, each output compared byte for byte
with `pixelvane-cli strip --all` of the same file on this machine."""

import json
import os
import shutil
import subprocess
import sys

import pytest

pytest.importorskip("dask", reason="dask is not installed (Debian: python3-dask)")
pytest.importorskip("distributed", reason="distributed is not installed (Debian: python3-distributed)")

from conftest import CLI, EXAMPLES_DIR, data_files

FILE_COUNT = 200


def make_tree(root):
    """FILE_COUNT copies of the checked-in files under varied names and folders."""
    sources = [path for _, path in data_files()]
    made = []
    for i in range(FILE_COUNT):
        source = sources[i % len(sources)]
        folder = root / ["", "a", "a/b c", "ünï"][i % 4]
        folder.mkdir(parents=True, exist_ok=True)
        name = [f"IMG_{i:04d}", f"photo {i}", f"{i}.copy.{source.stem}", f"-{i}"][i // 4 % 4] + source.suffix
        shutil.copyfile(source, folder / name)
        made.append(folder / name)
    return made


def test_cluster_run_matches_the_command_line(tmp_path):
    tree = tmp_path / "photos"
    made = make_tree(tree)
    # A junk file and a truncated one: error rows, the run goes on.
    (tree / "notes.txt").write_text("not a picture")
    output = tmp_path / "out"

    run = subprocess.run(
        [sys.executable, str(EXAMPLES_DIR / "dask_clean.py"), "--workers", "2", "--batch", "16",
         "--output", str(output), "--json", str(tree)],
        capture_output=True, text=True, timeout=600)
    assert run.returncode == 1, run.stderr
    report = json.loads(run.stdout)
    rows = {row["path"]: row for row in report["files"]}
    assert len(rows) == FILE_COUNT + 1
    assert rows[str(tree / "notes.txt")]["error"] == "not a format Pixelvane reads"

    reference = tmp_path / "reference"
    shutil.copytree(tree, reference)
    os.remove(reference / "notes.txt")
    subprocess.run([CLI, "strip", "--all", str(reference)], check=True, capture_output=True)
    for path in made:
        relative = path.relative_to(tree)
        row = rows[str(path)]
        assert row["error"] is None, row
        expected = (reference / relative).read_bytes()
        assert (output / "photos" / relative).read_bytes() == expected, relative
        assert (row["before"], row["after"]) == (path.stat().st_size, len(expected))
        assert row["dropped"], relative
    assert not (output / "photos" / "notes.txt").exists()
    # Nothing else under the output folder, no temporary file left.
    written = {p.relative_to(output / "photos") for p in output.rglob("*") if p.is_file()}
    assert written == {p.relative_to(tree) for p in made}


def test_table_and_files_from(tmp_path):
    made = make_tree(tmp_path / "in")[:12]
    listed = b"\0".join(os.fsencode(p) for p in made[:3]) + b"\0" + os.fsencode(tmp_path / "missing.jpg")
    run = subprocess.run(
        [sys.executable, str(EXAMPLES_DIR / "dask_clean.py"), "--workers", "1", "--in-process",
         "--output", str(tmp_path / "out"), "--files-from", "-", "-0"],
        input=listed, capture_output=True, timeout=600)
    lines = run.stdout.decode().splitlines()
    assert run.returncode == 1, run.stderr
    assert lines[0].split() == ["file", "before", "after", "dropped"]
    assert "error: no such file or folder" in lines[-2]
    assert lines[-1].startswith("3 files cleaned, 1 errors")
    assert sorted(os.listdir(tmp_path / "out")) == sorted(p.name for p in made[:3])
