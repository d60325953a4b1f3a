#!/usr/bin/python3
"""Series throughput of caryndel-segment by --jobs: segments a synthetic
series once per job count, each run timed (wall, processor and system time
of the child, its peak resident memory), checks that every run wrote the same
files byte for byte, and prints each count's throughput against one job.

    bench/jobs_bench.py [--size 512x512x64] [--time-points 20] [--jobs 1 2] [--build-dir build]
"""
import argparse
import filecmp
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time


def run(cmd):
    """Wall, processor and system seconds and peak kB of one child."""
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.execv(cmd[0], cmd)
    start = time.perf_counter()
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"jobs_bench: {' '.join(cmd)} failed ({os.waitstatus_to_exitcode(status)})")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_stime, usage.ru_maxrss


def same_files(a, b):
    names = sorted(n for n in os.listdir(a) if not n.endswith("_run.json"))
    if names != sorted(n for n in os.listdir(b) if not n.endswith("_run.json")):
        return False
    return all(filecmp.cmp(os.path.join(a, n), os.path.join(b, n), shallow=False) for n in names)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", default="512x512x64")
    parser.add_argument("--time-points", type=int, default=20)
    parser.add_argument("--jobs", type=int, nargs="+", default=[1, 2])
    parser.add_argument("--build-dir", default="build")
    args = parser.parse_args(argv)
    build = os.path.abspath(args.build_dir)
    work = tempfile.mkdtemp(prefix="jobs_bench_")
    try:
        stack = os.path.join(work, "series")
        subprocess.run([os.path.join(build, "tools", "synth", "caryndel-synth"), stack, "--size", args.size,
                        "--timepoints", str(args.time_points), "--seed", "4"], check=True, stdout=subprocess.DEVNULL)
        w, h, d = (int(v) for v in args.size.split("x"))
        voxels = w * h * d
        segment = os.path.join(build, "cli", "caryndel-segment")
        print(f"{args.size} x {args.time_points} time points")
        print(f"{'jobs':>4} {'wall s':>8} {'proc s':>8} {'sys s':>7} {'peak MB':>8} {'B/vox/job':>9} {'speed-up':>8}")
        first = None
        for jobs in args.jobs:
            out = os.path.join(work, f"out{jobs}")
            wall, processor, system, peak_kb = run([segment, stack + ".ics", "-q", "--jobs", str(jobs), "-o", out])
            if first is None:
                first = (wall, out)
            elif not same_files(first[1], out):
                sys.exit(f"jobs_bench: --jobs {jobs} wrote other files than --jobs {args.jobs[0]}")
            per_voxel = peak_kb * 1024 / voxels / min(jobs, args.time_points)
            print(f"{jobs:>4} {wall:8.2f} {processor:8.2f} {system:7.2f} {peak_kb / 1024:8.0f} {per_voxel:9.1f} "
                  f"{first[0] / wall:7.2f}x")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
