#!/usr/bin/python3
"""What caryndel-table's measurements add to a run: segments a synthetic
stack with caryndel-segment, then tabulates it with caryndel-table, each
timed (wall and processor time of the child), and prints the medians and the
table's share of the segmentation run.

    bench/table_bench.py [--size 512x512x64] [--nuclei 300] [--channels 2] [--repeat 3] [--build-dir build]
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", default="512x512x64")
    parser.add_argument("--nuclei", type=int, default=300)
    parser.add_argument("--channels", type=int, default=2)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--build-dir", default="build")
    parser.add_argument("--no-surface", action="store_true", help="time caryndel-table --no-surface as well")
    args = parser.parse_args(argv)
    build = os.path.abspath(args.build_dir)
    work = tempfile.mkdtemp(prefix="table_bench_")
    try:
        stack = os.path.join(work, "stack")
        subprocess.run([os.path.join(build, "tools", "synth", "caryndel-synth"), stack, "--size", args.size,
                        "--nuclei", str(args.nuclei), "--channels", str(args.channels), "--seed", "3"],
                       check=True, stdout=subprocess.DEVNULL)
        segment = os.path.join(build, "cli", "caryndel-segment")
        table = os.path.join(build, "cli", "caryndel-table")
        runs, tables, plain = [], [], []
        for i in range(args.repeat):
            out = os.path.join(work, f"out{i}")
            runs.append(timed([segment, stack + ".ics", "-q", "-o", out]))
            tables.append(timed([table, out, "-o", os.path.join(out, "nuclei.csv"), "--summary",
                                 os.path.join(out, "summary.csv")]))
            if args.no_surface:
                plain.append(timed([table, out, "--no-surface", "-o", os.path.join(out, "plain.csv")]))
        with open(os.path.join(work, "out0", "nuclei.csv")) as f:
            rows = sum(1 for _ in f) - 1
        run_wall = statistics.median(r[0] for r in runs)
        run_cpu = statistics.median(r[1] for r in runs)
        table_wall = statistics.median(t[0] for t in tables)
        table_cpu = statistics.median(t[1] for t in tables)
        print(f"{args.size}, {args.channels} channel(s), {rows} nuclei found; medians of {args.repeat}")
        print(f"caryndel-segment: {run_wall:.2f} s wall, {run_cpu:.2f} s processor")
        print(f"caryndel-table:   {table_wall:.2f} s wall, {table_cpu:.2f} s processor")
        print(f"table / run: {100 * table_wall / run_wall:.1f} % wall, {100 * table_cpu / run_cpu:.1f} % processor")
        if plain:
            plain_wall = statistics.median(t[0] for t in plain)
            plain_cpu = statistics.median(t[1] for t in plain)
            print(f"caryndel-table --no-surface: {plain_wall:.2f} s wall, {plain_cpu:.2f} s processor; "
                  f"{100 * plain_wall / run_wall:.1f} % wall, {100 * plain_cpu / run_cpu:.1f} % processor of the run")
    finally:
        shutil.rmtree(work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
