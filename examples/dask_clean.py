#!/usr/bin/env python3
"""Cleans photos and movies across a Dask cluster with the pixelvane module.

    dask_clean.py --output DIR [options] FILE|FOLDER...
    find . -name '*.jpg' -print0 | dask_clean.py --output DIR --files-from - -0

Every file gets a clean copy under DIR (the originals are never touched): a
file named on the command line as DIR/<its name>, a file found in a folder
as DIR/<folder's name>/<its path in the folder>. The files go to the
workers in batches (--batch, one task each); the results (sizes before and
after, the kinds of metadata dropped, errors) come back to this program and
are printed as one table, or as JSON with --json. The exit status is 1 when
a file had an error.

Without --scheduler, a LocalCluster of --workers processes runs on this
machine (--in-process: threads of this process instead). With --scheduler
tcp://HOST:8786, the run goes to a running cluster (`dask scheduler` on one
machine, `dask worker tcp://HOST:8786` on the others): every worker needs
the pixelvane module (package python3-pixelvane) and must see the files
and DIR under the same paths, as on a shared file system.
"""

import argparse
import json
import os
import sys
import tempfile
import time


def clean_batch(jobs, keep):
    """Cleans each (source, destination) pair; runs on a worker."""
    import pixelvane

    return [clean_one(source, destination, keep, pixelvane) for source, destination in jobs]


def clean_one(source, destination, keep, pixelvane):
    result = {"path": source, "output": destination, "before": None, "after": None, "dropped": [], "error": None}
    try:
        with open(source, "rb") as f:
            data = f.read()
        result["before"] = len(data)
        dropped = pixelvane.describe(data).kinds
        copy = pixelvane.clean(data, keep)
        write_replacing(destination, copy)
        result["after"] = len(copy)
        result["dropped"] = dropped if copy is not data else []
    except (pixelvane.FormatError, OSError) as e:
        result["error"] = str(e)
    return result


def write_replacing(path, data):
    """Writes data to path in one step: a temporary file beside it, then a rename."""
    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    handle, temporary = tempfile.mkstemp(prefix=".pixelvane-", suffix=".tmp", dir=folder)
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(data)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def listed_paths(list_file, nul_separated):
    stream = sys.stdin.buffer if list_file == "-" else open(list_file, "rb")
    with stream:
        text = stream.read()
    separator = b"\0" if nul_separated else b"\n"
    return [os.fsdecode(p) for p in text.split(separator) if p]


def jobs_for(paths, output):
    """(source, destination) of every file below paths, and the paths' errors."""
    jobs, errors = [], []
    taken = {}
    for path in paths:
        if os.path.isdir(path):
            root = os.path.abspath(path)
            found = []
            for folder, subfolders, files in os.walk(root):
                subfolders.sort()
                found += [os.path.join(folder, name) for name in sorted(files)]
            pairs = [(f, os.path.join(output, os.path.basename(root), os.path.relpath(f, root))) for f in found]
        elif os.path.exists(path):
            pairs = [(os.path.abspath(path), os.path.join(output, os.path.basename(path)))]
        else:
            errors.append(error_row(path, "no such file or folder"))
            continue
        for source, destination in pairs:
            if destination in taken:
                errors.append(error_row(source, f"{taken[destination]} has the same name under the output folder"))
            else:
                taken[destination] = source
                jobs.append((source, destination))
    return jobs, errors


def error_row(path, reason):
    return {"path": path, "output": None, "before": None, "after": None, "dropped": [], "error": reason}


def batches(jobs, size):
    return [jobs[i : i + size] for i in range(0, len(jobs), size)]


def connect(args):
    """The client of the cluster to run on, and what to close after it."""
    from distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler), None
    cluster = LocalCluster(
        n_workers=args.workers,
        threads_per_worker=1,
        processes=not args.in_process,
        dashboard_address=None,
    )
    return Client(cluster), cluster


def run(jobs, args):
    client, cluster = connect(args)
    try:
        futures = client.map(clean_batch, batches(jobs, args.batch), keep=args.keep, pure=False)
        return [row for batch in client.gather(futures) for row in batch]
    finally:
        client.close()
        if cluster is not None:
            cluster.close()


def print_table(rows, seconds, out):
    width = max([len(r["path"]) for r in rows] + [4])
    out.write(f"{'file':<{width}}  {'before':>10}  {'after':>10}  dropped\n")
    for r in rows:
        before = "" if r["before"] is None else r["before"]
        after = "" if r["after"] is None else r["after"]
        what = f"error: {r['error']}" if r["error"] else ", ".join(r["dropped"]) or "-"
        out.write(f"{r['path']:<{width}}  {before:>10}  {after:>10}  {what}\n")
    done = [r for r in rows if not r["error"]]
    before = sum(r["before"] for r in done)
    after = sum(r["after"] for r in done)
    out.write(
        f"{len(done)} files cleaned, {len(rows) - len(done)} errors, "
        f"{before} -> {after} bytes, {seconds:.2f} s\n"
    )


def arguments(argv):
    parser = argparse.ArgumentParser(description="Clean photos and movies across a Dask cluster.")
    parser.add_argument("paths", nargs="*", metavar="FILE|FOLDER")
    parser.add_argument("--output", required=True, metavar="DIR", help="folder of the clean copies")
    parser.add_argument("--keep", default="", metavar="GROUPS", help="groups kept: date,camera,copyright,location")
    parser.add_argument("--files-from", metavar="LIST", help="also the paths listed in LIST ('-': standard input)")
    parser.add_argument("-0", dest="nul", action="store_true", help="LIST is separated by NUL bytes")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a running scheduler (tcp://host:8786)")
    parser.add_argument("--workers", type=int, default=2, help="workers of the local cluster (default 2)")
    parser.add_argument("--in-process", action="store_true", help="local workers as threads of this process")
    parser.add_argument("--batch", type=int, default=50, help="files per task (default 50)")
    parser.add_argument("--json", action="store_true", help="the report as JSON")
    args = parser.parse_args(argv)
    if args.files_from:
        args.paths += listed_paths(args.files_from, args.nul)
    if not args.paths:
        parser.error("no files or folders to clean")
    if args.batch < 1 or args.workers < 1:
        parser.error("--batch and --workers take a number above 0")
    return args


def main(argv=None):
    args = arguments(argv)
    started = time.monotonic()
    jobs, rows = jobs_for(args.paths, os.path.abspath(args.output))
    if jobs:
        rows += run(jobs, args)
    rows.sort(key=lambda r: r["path"])
    seconds = time.monotonic() - started
    if args.json:
        json.dump({"files": rows, "seconds": seconds}, sys.stdout, indent=1)
        sys.stdout.write("\n")
    else:
        print_table(rows, seconds, sys.stdout)
    return 1 if any(r["error"] for r in rows) else 0


if __name__ == "__main__":
    sys.exit(main())
