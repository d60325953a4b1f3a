#!/usr/bin/python3
"""The Python module against the command line on one synthetic stack.

    PYTHONPATH=build/python bench/python_bench.py [--size 512x512x64] [--repeat 3] [--build-dir build]

Prints, medians of --repeat runs (the command line and the module alternating):
  - caryndel-segment (whole process: read, segment, write the labelled TIFF);
  - read() + segment() in this process, and the overhead against the command
    line;
  - two stacks segmented one after the other and by two Python threads at once
    (threads=1 each): the second is shorter only if segment() releases the lock;
  - the module's extra peak memory over the command line's, from the
    processes' maximum resident sizes.
"""

import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import threading
import time


def median_time(work, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def timed(work, who):
    """Wall, processor (user + system) and system time of work, the latter
    two from who's resource usage."""
    before = resource.getrusage(who)
    start = time.perf_counter()
    work()
    wall = time.perf_counter() - start
    after = resource.getrusage(who)
    system = after.ru_stime - before.ru_stime
    return wall, after.ru_utime - before.ru_utime + system, system


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", default="512x512x64")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--build-dir", default=os.path.join(os.path.dirname(__file__), "..", "build"))
    args = parser.parse_args()
    build = os.path.abspath(args.build_dir)
    sys.path.insert(0, os.path.join(build, "python"))
    import caryndel
    import numpy  # noqa: F401  (the module's own start-up memory, before any stack)
    start_peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

    with tempfile.TemporaryDirectory(prefix="caryndel-python-bench-") as work:
        stack = os.path.join(work, "stack")
        subprocess.run([os.path.join(build, "tools", "synth", "caryndel-synth"), stack, "--size", args.size],
                       check=True, capture_output=True)
        stack += ".ics"
        segment = os.path.join(build, "cli", "caryndel-segment")

        def command_line():
            subprocess.run([segment, stack, "-q", "-o", os.path.join(work, "out"), "--write", "tif"], check=True,
                           capture_output=True)

        def module():
            volume, meta = caryndel.read(stack)
            caryndel.segment(volume, meta["spacing"])

        # Alternating pairs, so that other work on the machine weighs on both
        # sides alike; the overhead is the median of the pairs' ratios.
        # The command line's peak before this process grows: a child forked
        # from a large process counts its parent's pages until it execs.
        command_line()
        cli_peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
        pairs = []
        for _ in range(args.repeat):
            cli_run = timed(command_line, resource.RUSAGE_CHILDREN)
            mod_run = timed(module, resource.RUSAGE_SELF)
            pairs.append((cli_run, mod_run))
        cli = statistics.median(c[0] for c, _ in pairs)
        mod = statistics.median(m[0] for _, m in pairs)
        wall_ratio = statistics.median(m[0] / c[0] for c, m in pairs)
        cpu_ratio = statistics.median(m[1] / c[1] for c, m in pairs)
        cli_system = statistics.median(c[2] for c, _ in pairs)
        mod_system = statistics.median(m[2] for _, m in pairs)
        mod_peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024

        volume, meta = caryndel.read(stack)

        def one_after_the_other():
            for _ in range(2):
                caryndel.segment(volume, meta["spacing"], threads=1)

        def side_by_side():
            workers = [threading.Thread(target=caryndel.segment, args=(volume, meta["spacing"]),
                                        kwargs={"threads": 1}) for _ in range(2)]
            for w in workers:
                w.start()
            for w in workers:
                w.join()

        sequential = median_time(one_after_the_other, args.repeat)
        parallel = median_time(side_by_side, args.repeat)

    print(f"stack {args.size}, median of {args.repeat}, {os.cpu_count()} cores")
    print(f"caryndel-segment (process, labelled TIFF written): {cli:.2f} s (system {cli_system:.2f} s), "
          f"peak {cli_peak:.0f} MB")
    print(f"read() + segment() in Python:                      {mod:.2f} s (system {mod_system:.2f} s), "
          f"process peak {mod_peak:.0f} MB ({mod_peak - start_peak:.0f} MB above the interpreter with the module "
          f"loaded)")
    print(f"overhead, median of the pairs' ratios:             wall {100 * (wall_ratio - 1):+.1f} %, "
          f"processor {100 * (cpu_ratio - 1):+.1f} %")
    print(f"two stacks, one after the other (threads=1):       {sequential:.2f} s")
    print(f"two stacks, two Python threads at once:            {parallel:.2f} s "
          f"({sequential / parallel:.2f} x)")


if __name__ == "__main__":
    main()
