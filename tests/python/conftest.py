"""What the Python tests share: the checked-in files of every format folder
(tests/data/<format>/) and the programs of the build, named by ctest through
the environment (the source tree's defaults serve a direct pytest run)."""

import os
import pathlib

import pytest

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[2]
DATA_DIR = pathlib.Path(os.environ.get("PIXELVANE_TEST_DATA_DIR", SOURCE_DIR / "tests" / "data"))
EXAMPLES_DIR = SOURCE_DIR / "examples"
CLI = os.environ.get("PIXELVANE_CLI", str(SOURCE_DIR / "build" / "pixelvane-cli"))


def data_files():
    """(format folder, path) of every checked-in file, the fuzz seeds aside."""
    return sorted(
        (folder.name, path)
        for folder in DATA_DIR.iterdir()
        if folder.is_dir() and folder.name != "fuzz"
        for path in folder.iterdir()
        if path.is_file()
    )


def pytest_generate_tests(metafunc):
    if "data_file" in metafunc.fixturenames:
        files = data_files()
        metafunc.parametrize("data_file", [p for _, p in files], ids=[f"{f}/{p.name}" for f, p in files])
