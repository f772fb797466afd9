#!/usr/bin/env python3
"""Files per second of the Python module beside the command line, and the
wall time of the Dask example on 1 and 2 workers.

    PYTHONPATH=build/python python3 bench/python_clean.py [--build build] [--files 2000] [--dask-files 200]

1. pixelvane.clean on --files copies of tests/data/jpeg/*.jpg held in
   memory, in 1 and in 2 threads;
2. pixelvane-cli strip --all --output (--jobs 1 and 2) on the same files on
   disk;
3. examples/dask_clean.py on a LocalCluster of 1 and 2 worker processes
   over --dask-files copies of every checked-in file (the wall time of the
   whole program, the cluster's start included, and the program's own
   figure, which leaves out the Python start and the imports).
"""

import argparse
import concurrent.futures
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = pathlib.Path(__file__).resolve().parents[1]
DATA_DIR = SOURCE_DIR / "tests" / "data"


def clean_rate(pixelvane, photos, threads):
    started = time.perf_counter()
    if threads == 1:
        for photo in photos:
            pixelvane.clean(photo)
    else:
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            list(pool.map(pixelvane.clean, photos, chunksize=64))
    return len(photos) / (time.perf_counter() - started)


def cli_rate(cli, folder, count, jobs):
    with tempfile.TemporaryDirectory() as out:
        started = time.perf_counter()
        subprocess.run([cli, "strip", "--all", "--jobs", str(jobs), "--output", out, str(folder)],
                       check=True, stdout=subprocess.DEVNULL)
        return count / (time.perf_counter() - started)


def dask_times(folder, workers):
    with tempfile.TemporaryDirectory() as out:
        started = time.perf_counter()
        run = subprocess.run([sys.executable, str(SOURCE_DIR / "examples" / "dask_clean.py"), "--workers",
                              str(workers), "--output", out, "--json", str(folder)],
                             check=True, capture_output=True, text=True)
        return time.perf_counter() - started, json.loads(run.stdout)["seconds"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(SOURCE_DIR / "build"))
    parser.add_argument("--files", type=int, default=2000)
    parser.add_argument("--dask-files", type=int, default=200)
    args = parser.parse_args()
    import pixelvane

    jpegs = sorted((DATA_DIR / "jpeg").glob("*.jpg"))
    photos = [jpegs[i % len(jpegs)].read_bytes() for i in range(args.files)]
    print(f"{args.files} JPEG files of {sum(map(len, photos)) // args.files} bytes on average")
    for threads in (1, 2):
        print(f"  pixelvane.clean, {threads} thread(s): {clean_rate(pixelvane, photos, threads):8.0f} files/s")

    with tempfile.TemporaryDirectory() as work:
        folder = pathlib.Path(work) / "jpeg"
        folder.mkdir()
        for i in range(args.files):
            shutil.copyfile(jpegs[i % len(jpegs)], folder / f"IMG_{i:05d}.jpg")
        cli = os.path.join(args.build, "pixelvane-cli")
        for jobs in (1, 2):
            print(f"  pixelvane-cli strip --all --jobs {jobs}: {cli_rate(cli, folder, args.files, jobs):8.0f} files/s")

        every = sorted(p for d in DATA_DIR.iterdir() if d.is_dir() and d.name != "fuzz" for p in d.iterdir())
        mixed = pathlib.Path(work) / "mixed"
        mixed.mkdir()
        for i in range(args.dask_files):
            shutil.copyfile(every[i % len(every)], mixed / f"{i:04d}{every[i % len(every)].suffix}")
        print(f"{args.dask_files} files of every format, examples/dask_clean.py")
        for workers in (1, 2):
            wall, own = dask_times(mixed, workers)
            print(f"  {workers} worker(s): {wall:6.2f} s wall, {own:6.2f} s from the listing to the report")


if __name__ == "__main__":
    main()
