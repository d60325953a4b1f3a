#!/usr/bin/python3
"""Benchmark: caryndel-segment against a classical scikit-image pipeline.

In one run: makes synthetic stacks with caryndel-synth (realistic nucleus
density, ground truth beside them), runs caryndel-segment and the reference
pipeline (bench/reference_pipeline.py: Gaussian smoothing, Otsu threshold,
anisotropic distance transform, seeded watershed) on each of them and on the
real stacks with ground truth, scores both with caryndel-score (objects
matched at IoU > 0.5) and prints one table, also written as CSV.

Times are wall-clock seconds of each program as a whole (start-up, reading,
segmenting, writing); peak memory is the child's maximum resident set size.
caryndel-segment's stage times come from the time stamps of its progress
lines, the reference's from its own report. With --repeat N every program
runs N times per stack (the two alternating) and times and memory are the
medians; the ratio reference/ours is the ratio of those medians.

Builds nothing: expects the programs in the build directory (tools/setup.sh
makes <project>/build).
"""

import argparse
import csv
import json
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
PROJECT_DIR = os.path.dirname(BENCH_DIR)
DEFAULT_SIZES = "128x128x32,256x256x64,512x512x64,1024x1024x64"
REAL_STACKS = ("Emb2_t201", "Emb2_t351", "Emb2_t501", "QCANet_8cell")
SERIES = "Emb2_series"

# caryndel-segment's progress lines name the stage that starts.
STAGE_NAMES = {
    "Reading": "read",
    "Pre-Processing": "pre",
    "Background/Foreground Detection": "bgfg",
    "3D Object Detection": "detect",
    "Seed Detection": "seeds",
    "3D MLS Region Growing": "grow",
    "Post Processing": "post",
    "Writing": "write",
}
_STAGE_LINE = re.compile(r"^\[\d+/\d+\] time point \d+: (.+)$")
_DONE_LINE = re.compile(r"^time point \d+: .*file\(s\) written")

COLUMNS = ["stack", "set", "method", "size", "voxels", "wall_s", "ns_per_voxel", "peak_bytes_per_voxel",
           "found", "truth", "matches", "precision", "recall", "f1", "ap50", "mean_iou", "merged", "split",
           "ratio_ref_ours", "stage_seconds"]
SEED_METHODS = ("erosion", "shape")
# Seed method entries that stand for a parameter file (--params FILE).
PARAMS_PREFIX = "params="


def seed_method(seeds):
    """The method's name in the tables and caryndel-segment's arguments for
    it: a seed method, or a parameter file whose own settings decide."""
    if seeds.startswith(PARAMS_PREFIX):
        path = seeds[len(PARAMS_PREFIX):]
        return "caryndel " + os.path.splitext(os.path.basename(path))[0], ["--params", path]
    return ("caryndel" if seeds == "erosion" else f"caryndel {seeds}"), ["--seeds", seeds]
# The reference's Gaussian sigma and peak distance (um) tried on the
# development set; the best pair is used for the rest of the run.
REFERENCE_GRID = {"sigma": (1.0, 1.6, 2.2, 2.8), "min_distance": (3.0, 4.0, 5.0, 6.0)}


class BenchError(Exception):
    pass


def parse_sizes(text):
    """'128x128x32,256x256x64' -> [(128, 128, 32), (256, 256, 64)]"""
    sizes = []
    for item in text.split(","):
        item = item.strip()
        if not item:
            continue
        parts = item.lower().split("x")
        if len(parts) != 3 or not all(p.isdigit() and int(p) > 0 for p in parts):
            raise BenchError(f"size \"{item}\" is not WIDTHxHEIGHTxDEPTH with positive integers")
        sizes.append(tuple(int(p) for p in parts))
    return sizes


def parse_time_points(text, count):
    """'1-3,7' -> [1, 2, 3, 7]; 'all' -> 1..count."""
    if text == "all":
        return list(range(1, count + 1))
    points = []
    for item in text.split(","):
        lo, dash, hi = item.strip().partition("-")
        if not lo.isdigit() or (dash and not hi.isdigit()):
            raise BenchError(f"time points \"{text}\" are not like 1-3,7")
        for t in range(int(lo), int(hi or lo) + 1):
            if not 1 <= t <= count:
                raise BenchError(f"time point {t} is outside 1-{count}")
            if t not in points:
                points.append(t)
    return points


def parse_threads(text):
    """None -> [None] (the program's default); '1,2' -> [1, 2]."""
    if text is None:
        return [None]
    counts = []
    for item in text.split(","):
        if not item.strip().isdigit():
            raise BenchError(f"thread counts \"{text}\" are not like 1,2")
        counts.append(int(item))
    return counts


def stage_times(events, end):
    """Stage durations from (time, line) events: each progress line starts a
    stage, which ends where the next one starts, the last one at the line
    that reports the written files (or at end). Returns {short name: s}."""
    stages = {}
    current = None
    for stamp, line in events:
        m = _STAGE_LINE.match(line)
        done = _DONE_LINE.match(line)
        if (m or done) and current:
            name, started = current
            stages[name] = stages.get(name, 0.0) + stamp - started
            current = None
        if m:
            current = (STAGE_NAMES.get(m.group(1), m.group(1)), stamp)
    if current:
        stages[current[0]] = stages.get(current[0], 0.0) + end - current[1]
    return stages


def run_measured(cmd, log_path):
    """Runs cmd; returns (wall s, peak RSS bytes, stdout text, [(t, stderr
    line)] with t in seconds from the start). stderr lines are time-stamped
    as they arrive; the child's rusage comes from wait4."""
    with open(log_path, "w+") as out:
        started = time.perf_counter()
        proc = subprocess.Popen(cmd, stdout=out, stderr=subprocess.PIPE, text=True, bufsize=1)
        events = []
        for line in proc.stderr:
            events.append((time.perf_counter() - started, line.rstrip("\n")))
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - started
        proc.returncode = os.waitstatus_to_exitcode(status)
        proc.stderr.close()
        out.seek(0)
        stdout = out.read()
    if proc.returncode != 0:
        errors = "\n".join(line for _, line in events[-5:])
        raise BenchError(f"{os.path.basename(cmd[0])} failed (exit status {proc.returncode}): "
                         f"{' '.join(cmd)}\n{errors}")
    return wall, usage.ru_maxrss * 1024, stdout, events


def score(tool, truth, predicted, truth_time=1):
    out = subprocess.run([tool, truth, predicted, "--truth-time", str(truth_time)],
                         capture_output=True, text=True)
    if out.returncode != 0:
        raise BenchError(f"caryndel-score failed on {predicted}: {out.stderr.strip()}")
    lines = out.stdout.strip().splitlines()
    values = dict(zip(lines[0].split(","), lines[1].split(",")))
    found, truth, matches = int(values["predicted"]), int(values["truth"]), int(values["matches"])
    return {"found": found, "truth": truth, "matches": matches,
            "precision": float(values["precision"]), "recall": float(values["recall"]),
            "f1": float(values["f1"]), "ap50": ap50(matches, truth, found),
            "mean_iou": float(values["mean_iou"]), "merged": int(values["merged"]), "split": int(values["split"])}


def ap50(matches, truth, found):
    """Average precision at IoU 0.5 as instance-segmentation benchmarks give
    it for one operating point: matches / (matches + misses + false objects)."""
    union = truth + found - matches
    return matches / union if union else 0.0


def pooled(rows):
    """Scores over several stacks: the objects of all stacks counted together
    (mean IoU weighted by matches). rows: dicts with found, truth, matches,
    mean_iou, merged, split."""
    found = sum(r["found"] for r in rows)
    truth = sum(r["truth"] for r in rows)
    matches = sum(r["matches"] for r in rows)
    precision = matches / found if found else 0.0
    recall = matches / truth if truth else 0.0
    f1 = 2 * precision * recall / (precision + recall) if precision + recall else 0.0
    iou = sum(r["mean_iou"] * r["matches"] for r in rows)
    return {"stacks": len(rows), "found": found, "truth": truth, "matches": matches, "precision": precision,
            "recall": recall, "f1": f1, "ap50": ap50(matches, truth, found),
            "mean_iou": iou / matches if matches else 0.0,
            "merged": sum(r["merged"] for r in rows), "split": sum(r["split"] for r in rows)}


def file_digest(path):
    import hashlib
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def median_stages(runs):
    names = []
    for r in runs:
        names += [n for n in r if n not in names]
    return {n: statistics.median(r.get(n, 0.0) for r in runs) for n in names}


def format_stages(stages):
    return ";".join(f"{n}={s:.3f}" for n, s in stages.items())


class Bench:
    def __init__(self, args, work_dir):
        self.args = args
        self.work = work_dir
        build = args.build_dir
        self.synth = os.path.join(build, "tools", "synth", "caryndel-synth")
        self.segment = os.path.join(build, "cli", "caryndel-segment")
        self.scorer = os.path.join(build, "tools", "caryndel-score")
        for tool in (self.synth, self.segment, self.scorer):
            if not os.access(tool, os.X_OK):
                raise BenchError(f"{tool}: not found or not executable; build the project first "
                                 f"(tools/setup.sh) or name the build directory with --build-dir")
        self.reference = os.path.join(BENCH_DIR, "reference_pipeline.py")
        check = subprocess.run([args.python, "-c", "import numpy, scipy, skimage"], capture_output=True, text=True)
        if check.returncode != 0:
            raise BenchError(f"{args.python} cannot import numpy, scipy and scikit-image (Debian: python3-skimage); "
                             "name an interpreter that can with --python")
        self.rows = []

    def log(self, text):
        if not self.args.quiet:
            print(text, file=sys.stderr, flush=True)

    def ours_command(self, stack, out_dir, time_point, threads, seeds="erosion"):
        cmd = [self.segment, stack, "--out-dir", out_dir, "--base-name", "L", "--time-points", str(time_point)]
        cmd += seed_method(seeds)[1]
        if self.args.write:
            cmd += ["--write", self.args.write]
        if threads is not None:
            cmd += ["--threads", str(threads)]
        return cmd

    def reference_command(self, stack, out, time_point):
        return [self.args.python, self.reference, stack, out, "--time-point", str(time_point),
                "--sigma", str(self.args.ref_sigma), "--min-distance", str(self.args.ref_min_distance),
                "--min-volume", str(self.args.ref_min_volume)]

    def run_ours(self, stack, run_dir, time_point, threads, tag, seeds="erosion"):
        out_dir = os.path.join(run_dir, tag)
        wall, peak, _, events = run_measured(self.ours_command(stack, out_dir, time_point, threads, seeds),
                                             os.path.join(run_dir, tag + ".log"))
        labels = os.path.join(out_dir, f"L_t{time_point:03d}.ics")
        if not os.path.exists(labels):
            raise BenchError(f"{labels}: caryndel-segment wrote no label file (--write must include ics)")
        return (wall, peak, stage_times(events, wall)), labels

    def run_reference(self, stack, run_dir, time_point):
        labels = os.path.join(run_dir, "skimage_labels.ics")
        wall, peak, stdout, _ = run_measured(self.reference_command(stack, labels, time_point),
                                             os.path.join(run_dir, "skimage.log"))
        stages = {}
        for line in stdout.splitlines():
            if line.startswith("STAGES "):
                stages = json.loads(line[len("STAGES "):])
        return (wall, peak, stages), labels

    def measure(self, name, stack, truth, size, time_point=1, truth_time=1, data_set="synthetic"):
        """Runs every method args.repeat times on one stack (alternating),
        scores the first result of each and adds a row per method."""
        w, h, d = size
        voxels = w * h * d
        methods = []
        for seeds in self.args.seed_methods:
            for n in self.args.threads:
                method = seed_method(seeds)[0]
                if n is not None and len(self.args.threads) > 1:
                    method += f" t{n}"
                methods.append((method, n, seeds))
        methods.append(("skimage", None, None))
        results = {m: [] for m, _, _ in methods}
        first = {}
        digests = {}  # per seed method
        for rep in range(self.args.repeat):
            run_dir = os.path.join(self.work, "runs", f"{name.replace(' ', '_')}_{rep + 1}")
            os.makedirs(run_dir, exist_ok=True)
            for method, threads, seeds in methods:
                if method == "skimage":
                    result, labels = self.run_reference(stack, run_dir, time_point)
                else:
                    result, labels = self.run_ours(stack, run_dir, time_point, threads, method.replace(" ", "_"),
                                                   seeds)
                    digests.setdefault(seeds, set()).add(file_digest(os.path.splitext(labels)[0] + ".ids"))
                results[method].append(result)
                first.setdefault(method, labels)
                self.log(f"  {name} {method} run {rep + 1}: {result[0]:.2f} s, {result[1] / voxels:.1f} B/voxel")
        consistent = all(len(d) <= 1 for d in digests.values())
        if not consistent:
            self.log(f"  WARNING: {name}: caryndel-segment wrote different labels in repeated runs or "
                     "with different thread counts")

        walls = {m: statistics.median(r[0] for r in runs) for m, runs in results.items()}
        for method, runs in results.items():
            s = score(self.scorer, truth, first[method], truth_time)
            row = {"stack": name, "set": data_set, "method": method, "size": f"{w}x{h}x{d}", "voxels": voxels,
                   "wall_s": walls[method], "ns_per_voxel": walls[method] * 1e9 / voxels,
                   "peak_bytes_per_voxel": statistics.median(r[1] for r in runs) / voxels,
                   "ratio_ref_ours": walls["skimage"] / walls[method] if method != "skimage" else None,
                   "stage_seconds": format_stages(median_stages([r[2] for r in runs])),
                   "consistent": consistent if method != "skimage" else True}
            row.update(s)
            self.rows.append(row)

    def synthetic(self):
        for w, h, d in self.args.sizes:
            base = os.path.join(self.work, "stacks", f"synth_{w}x{h}x{d}")
            os.makedirs(os.path.dirname(base), exist_ok=True)
            self.log(f"generating {w}x{h}x{d}")
            out = subprocess.run([self.synth, base, "--size", f"{w}x{h}x{d}", "--seed", str(self.args.seed)],
                                 capture_output=True, text=True)
            if out.returncode != 0:
                raise BenchError(f"caryndel-synth failed for {w}x{h}x{d}: {out.stderr.strip()}")
            self.measure(f"synth {w}x{h}x{d}", base + ".ics", base + "_gt.ics", (w, h, d))
            if not self.args.keep:
                for suffix in (".ics", ".ids", "_gt.ics", "_gt.ids"):
                    os.remove(base + suffix)
                shutil.rmtree(os.path.join(self.work, "runs"), ignore_errors=True)

    def real(self):
        data = self.args.data_dir
        if not os.path.isdir(data):
            self.log(f"{data}: absent, real stacks skipped")
            return
        sys.path.insert(0, BENCH_DIR)
        import ics_io  # headers only: needs no numpy
        for name in REAL_STACKS:
            stack = os.path.join(data, name + ".ics")
            truth = os.path.join(data, name + "_gt.ics")
            if not (os.path.exists(stack) and os.path.exists(truth)):
                self.log(f"{stack}: absent, skipped")
                continue
            header = ics_io.read_header(stack)
            size = tuple(header["sizes"][header["order"].index(n)] if n in header["order"] else 1
                         for n in ("x", "y", "z"))
            self.log(f"real stack {name}")
            self.measure(name, stack, truth, size, data_set="real")
            if not self.args.keep:
                shutil.rmtree(os.path.join(self.work, "runs"), ignore_errors=True)
        if self.args.series:
            stack = os.path.join(data, SERIES + ".ics")
            truth = os.path.join(data, SERIES + "_gt.ics")
            if not (os.path.exists(stack) and os.path.exists(truth)):
                self.log(f"{stack}: absent, series skipped")
                return
            header = ics_io.read_header(stack)
            order, sizes = header["order"], header["sizes"]
            count = sizes[order.index("t")] if "t" in order else 1
            size = tuple(sizes[order.index(n)] if n in order else 1 for n in ("x", "y", "z"))
            for t in parse_time_points(self.args.series, count):
                self.log(f"real series {SERIES} t{t}")
                self.measure(f"{SERIES} t{t}", stack, truth, size, t, t, data_set="series")
                if not self.args.keep:
                    shutil.rmtree(os.path.join(self.work, "runs"), ignore_errors=True)


    def dev_stacks(self):
        """(name, stack, truth, size) of every stack of the development set."""
        sys.path.insert(0, BENCH_DIR)
        import ics_io  # headers only: needs no numpy
        stacks = []
        for entry in sorted(os.listdir(self.args.dev)):
            if not entry.endswith(".ics") or entry.endswith("_gt.ics"):
                continue
            name = entry[:-len(".ics")]
            stack, truth = os.path.join(self.args.dev, entry), os.path.join(self.args.dev, name + "_gt.ics")
            if not os.path.exists(truth):
                continue
            header = ics_io.read_header(stack)
            size = tuple(header["sizes"][header["order"].index(n)] if n in header["order"] else 1
                         for n in ("x", "y", "z"))
            stacks.append((name, stack, truth, size))
        return stacks

    def tune_reference(self, stacks):
        """Runs the reference with every sigma and peak distance of the grid on
        the development set (two at a time); sets the pair with the best
        pooled F1 for the rest of the run and returns the grid's scores."""
        import concurrent.futures
        work = os.path.join(self.work, "tuning")
        os.makedirs(work, exist_ok=True)

        def one(job):
            (sigma, distance), (name, stack, truth, _) = job
            labels = os.path.join(work, f"{name}_{sigma}_{distance}.ics")
            cmd = [self.args.python, self.reference, stack, labels, "--sigma", str(sigma), "--min-distance",
                   str(distance), "--min-volume", str(self.args.ref_min_volume)]
            out = subprocess.run(cmd, capture_output=True, text=True)
            if out.returncode != 0:
                raise BenchError(f"reference failed on {stack}: {out.stderr.strip()[-300:]}")
            result = score(self.scorer, truth, labels)
            for suffix in (".ics", ".ids"):
                os.remove(os.path.splitext(labels)[0] + suffix)
            return (sigma, distance), result

        pairs = [(sg, d) for sg in REFERENCE_GRID["sigma"] for d in REFERENCE_GRID["min_distance"]]
        jobs = [(pair, stack) for pair in pairs for stack in stacks]
        self.log(f"tuning the reference on {len(stacks)} stacks: {len(pairs)} settings")
        per_pair = {pair: [] for pair in pairs}
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            for pair, result in pool.map(one, jobs):
                per_pair[pair].append(result)
        grid = {pair: pooled(results) for pair, results in per_pair.items()}
        best = max(pairs, key=lambda pair: (grid[pair]["f1"], -pair[0], -pair[1]))
        self.args.ref_sigma, self.args.ref_min_distance = best
        self.log(f"reference tuned: sigma {best[0]} um, peaks {best[1]} um apart (F1 {grid[best]['f1']:.3f})")
        return grid

    def development(self):
        if not os.path.isdir(self.args.dev):
            self.log(f"{self.args.dev}: absent, development set skipped")
            return
        stacks = self.dev_stacks()
        self.grid = self.tune_reference(stacks)
        for name, stack, truth, size in stacks:
            self.log(f"development stack {name}")
            self.measure(name, stack, truth, size, data_set="dev")
            if not self.args.keep:
                shutil.rmtree(os.path.join(self.work, "runs"), ignore_errors=True)


def pooled_table(rows):
    """Pooled scores per data set and method, in the order they first occur."""
    groups = {}
    for r in rows:
        groups.setdefault((r.get("set", "synthetic"), r["method"]), []).append(r)
    head = ["set", "method", "stacks", "found/true", "prec", "recall", "F1", "AP50", "mIoU", "merged", "split"]
    body = []
    for (data_set, method), members in groups.items():
        p = pooled(members)
        body.append([data_set, method, str(p["stacks"]), f"{p['found']}/{p['truth']}", f"{p['precision']:.3f}",
                     f"{p['recall']:.3f}", f"{p['f1']:.3f}", f"{p['ap50']:.3f}", f"{p['mean_iou']:.3f}",
                     str(p["merged"]), str(p["split"])])
    return align([head] + body)


def grid_table(grid):
    head = ["sigma um", "peaks um", "prec", "recall", "F1", "AP50", "merged", "split"]
    body = [[f"{sg:g}", f"{d:g}", f"{p['precision']:.3f}", f"{p['recall']:.3f}", f"{p['f1']:.3f}",
             f"{p['ap50']:.3f}", str(p["merged"]), str(p["split"])] for (sg, d), p in grid.items()]
    return align([head] + body)


def align(lines):
    widths = [max(len(x) for x in col) for col in zip(*lines)]
    out = ["  ".join(x.ljust(w) if i < 2 else x.rjust(w) for i, (x, w) in enumerate(zip(line, widths)))
           for line in lines]
    out.insert(1, "  ".join("-" * w for w in widths))
    return "\n".join(out)


def format_table(rows):
    head = ["stack", "method", "size", "voxels", "wall s", "ns/vox", "peak B/vox", "found/true",
            "prec", "recall", "F1", "mIoU", "ref/ours"]
    body = []
    for r in rows:
        body.append([r["stack"], r["method"], r["size"], str(r["voxels"]), f"{r['wall_s']:.2f}",
                     f"{r['ns_per_voxel']:.0f}", f"{r['peak_bytes_per_voxel']:.1f}",
                     f"{r['found']}/{r['truth']}", f"{r['precision']:.3f}", f"{r['recall']:.3f}",
                     f"{r['f1']:.3f}", f"{r['mean_iou']:.3f}",
                     "-" if r["ratio_ref_ours"] is None else f"{r['ratio_ref_ours']:.2f}"])
    stage_lines = ["", "Stage times (s):"]
    for r in rows:
        stage_lines.append(f"  {r['stack']:<22} {r['method']:<11} {r['stage_seconds'].replace(';', '  ')}")
    return "\n".join([align([head] + body)] + stage_lines)


def write_csv(rows, path):
    with open(path, "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=COLUMNS, extrasaction="ignore")
        writer.writeheader()
        for r in rows:
            writer.writerow({k: (f"{v:.6g}" if isinstance(v, float) else v) for k, v in r.items()})


def machine_text():
    cpu = platform.processor() or "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = ""
    try:
        with open("/proc/meminfo") as f:
            kib = int(f.readline().split()[1])
            memory = f", {kib / 1024 ** 2:.0f} GiB"
    except (OSError, ValueError, IndexError):
        pass
    return f"{cpu}, {os.cpu_count()} cores{memory}, load average {os.getloadavg()[0]:.2f}"


def can_plot():
    """Whether this interpreter can draw the plots; says why not before any work is done."""
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        print(f"run_bench: --plots needs matplotlib, which {sys.executable} cannot import (Debian: "
              "python3-matplotlib; run the benchmark with /usr/bin/python3)", file=sys.stderr)
        return False
    return True


def main(argv=None):
    parser = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Example, a quick run: bench/run_bench.py --sizes 128x128x32,256x256x64 --repeat 3")
    parser.add_argument("--build-dir", default=os.path.join(PROJECT_DIR, "build"),
                        help="build directory holding cli/caryndel-segment, tools/caryndel-score and "
                             "tools/synth/caryndel-synth (default: %(default)s)")
    parser.add_argument("--sizes", default=DEFAULT_SIZES,
                        help="synthetic stacks to make, WxHxD separated by commas (default: %(default)s); "
                             "an empty text makes none")
    parser.add_argument("--seed", type=int, default=1, help="random seed of the synthetic stacks (default 1)")
    parser.add_argument("--data-dir", default=os.path.join(os.path.dirname(PROJECT_DIR), "shared", "data", "nuclei"),
                        help="real stacks with ground truth NAME_gt.ics (default: %(default)s; skipped when absent)")
    parser.add_argument("--no-real", action="store_true", help="skip the real stacks")
    parser.add_argument("--dev", metavar="DIR", nargs="?", default=None,
                        const=os.path.join(os.path.dirname(PROJECT_DIR), "shared", "data", "nuclei-dev"),
                        help="also the development set of dense embryos (default directory: %(const)s): "
                             "first tunes the reference's sigma and peak distance on it by a grid, then scores "
                             "every method on each stack; the tuned values serve the whole run")
    parser.add_argument("--seed-methods", default=",".join(SEED_METHODS),
                        help="caryndel-segment --seeds to compare, separated by commas (default: %(default)s)")
    parser.add_argument("--params", metavar="FILE", action="append", default=[],
                        help="also caryndel-segment --params FILE (a preset such as presets/dense-embryo.json, or "
                             "a run record) as a method of its own, named after the file; may be repeated")
    parser.add_argument("--series", metavar="TIMEPOINTS", nargs="?", const="all", default=None,
                        help=f"also every time point of {SERIES} (or those named, e.g. 1-4,11), each as its own row")
    parser.add_argument("--repeat", type=int, default=1,
                        help="runs of each program per stack; times and memory are medians (default 1)")
    parser.add_argument("--threads", default=None,
                        help="caryndel-segment --threads; several counts separated by commas (e.g. 1,2) run "
                             "it once per count, each as its own row (default: its own choice, all cores)")
    parser.add_argument("--write", default=None,
                        help="result files caryndel-segment writes, as its --write (default: all five; "
                             "must include ics)")
    parser.add_argument("--python", default="/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable,
                        help="interpreter for the reference pipeline, with numpy, scipy and scikit-image "
                             "(default: %(default)s)")
    parser.add_argument("--ref-sigma", type=float, default=1.0, help="reference: Gaussian sigma in um (default 1.0)")
    parser.add_argument("--ref-min-distance", type=float, default=3.0,
                        help="reference: markers are distance maxima within +- this many um (default 3.0)")
    parser.add_argument("--ref-min-volume", type=float, default=30.0,
                        help="reference: smaller objects are dropped, in um^3 (default 30)")
    parser.add_argument("--out-dir", default=None,
                        help="directory for the stacks, results and CSV (default: a new temporary directory)")
    parser.add_argument("--csv", default=None, help="CSV file to write (default: OUT_DIR/bench.csv)")
    parser.add_argument("--json", default=None,
                        help="the collected results as JSON, to plot again later (default: OUT_DIR/bench.json)")
    parser.add_argument("--plots", metavar="DIR", default=None,
                        help="write PNG plots into DIR: time and peak memory per voxel against stack size, "
                             "F1 / AP50 / mean IoU per data set and method")
    parser.add_argument("--from-json", metavar="FILE", default=None,
                        help="run nothing: print the tables of the results saved in FILE (and plot them "
                             "with --plots)")
    parser.add_argument("--scales", action="store_true",
                        help="instead of the comparison: the nucleus diameter estimated from the stack against a "
                             "fixed 10 um and the best diameter of a grid, on synthetic sets at several nucleus "
                             "scales, voxel sizes, densities and brightness spreads (bench/scales.py)")
    parser.add_argument("--scales-real", action="store_true",
                        help="with --scales: also the real stacks (--data-dir) and the development set (--dev)")
    parser.add_argument("--keep", action="store_true", help="keep the stacks and label files")
    parser.add_argument("--quiet", action="store_true", help="no progress on stderr")
    args = parser.parse_args(argv)

    if args.plots and not can_plot():
        return 1
    if args.from_json:
        return from_saved(args)
    try:
        args.sizes = parse_sizes(args.sizes)
        if args.repeat < 1:
            raise BenchError("--repeat must be at least 1")
        args.threads = parse_threads(args.threads)
        args.seed_methods = [m.strip() for m in args.seed_methods.split(",") if m.strip()]
        if not args.seed_methods or any(m not in SEED_METHODS for m in args.seed_methods):
            raise BenchError(f"--seed-methods must name some of {', '.join(SEED_METHODS)}")
        for path in args.params:
            if not os.path.isfile(path):
                raise BenchError(f"--params {path}: no such file")
            args.seed_methods.append(PARAMS_PREFIX + os.path.abspath(path))
        if args.series and args.series != "all":
            parse_time_points(args.series, 10 ** 6)
        work = args.out_dir or tempfile.mkdtemp(prefix="caryndel-bench-")
        os.makedirs(work, exist_ok=True)
        csv_path = args.csv or os.path.join(work, "bench.csv")
        bench = Bench(args, work)
    except (BenchError, OSError) as e:
        print(f"run_bench: {e}", file=sys.stderr)
        return 1

    if args.scales:
        return run_scales(args, bench)

    before = machine_text()
    status = 0
    try:
        if args.dev:
            bench.development()
        bench.synthetic()
        if not args.no_real:
            bench.real()
    except BenchError as e:
        # What was measured before the failure is still reported.
        print(f"run_bench: {e}", file=sys.stderr)
        status = 1
    except KeyboardInterrupt:
        print("run_bench: interrupted", file=sys.stderr)
        status = 130
    if not bench.rows:
        return status

    results = {"machine": f"{before} at the start, {os.getloadavg()[0]:.2f} at the end",
               "repeat": args.repeat, "threads": args.threads,
               "reference": {"sigma": args.ref_sigma, "min_distance": args.ref_min_distance},
               "grid": [{"sigma": sg, "min_distance": d, "scores": p}
                        for (sg, d), p in (getattr(bench, "grid", None) or {}).items()],
               "rows": bench.rows}
    print_results(results)
    json_path = args.json or os.path.join(work, "bench.json")
    try:
        write_csv(bench.rows, csv_path)
        print(f"CSV: {csv_path}")
        save_results(results, json_path)
        print(f"JSON: {json_path}")
    except OSError as e:
        print(f"run_bench: {e.filename}: cannot write the results ({e.strerror})", file=sys.stderr)
        return 1
    if args.plots and write_plot_files(results, args.plots) != 0:
        return 1
    return status


def run_scales(args, bench):
    sys.path.insert(0, BENCH_DIR)
    import scales
    study = scales.Scales(bench, score)
    status = 0
    try:
        study.synthetic()
        if args.scales_real:
            real = []
            if os.path.isdir(args.data_dir):
                real += [(n, "real", os.path.join(args.data_dir, n + ".ics"), os.path.join(args.data_dir, n + "_gt.ics"))
                         for n in REAL_STACKS if os.path.exists(os.path.join(args.data_dir, n + "_gt.ics"))]
            if args.dev and os.path.isdir(args.dev):
                real += [(name, "dev", stack, truth) for name, stack, truth, _ in bench.dev_stacks()]
            study.real(real)
    except (BenchError, RuntimeError, OSError) as e:
        print(f"run_bench: {e}", file=sys.stderr)
        status = 1
    except KeyboardInterrupt:
        print("run_bench: interrupted", file=sys.stderr)
        status = 130
    print(f"Machine: {machine_text()}")
    scales.print_tables(study, pooled)
    return status


def print_results(results):
    print(f"Machine: {results['machine']}")
    print(f"Runs per program and stack: {results['repeat']} (medians); caryndel-segment threads: "
          + ", ".join("default" if n is None else str(n) for n in results["threads"]))
    rows = results["rows"]
    print(format_table(rows))
    if results["grid"]:
        grid = {(g["sigma"], g["min_distance"]): g["scores"] for g in results["grid"]}
        print("\nReference tuned on the development set (pooled over its stacks; the best F1 serves the run):")
        print(grid_table(grid))
    ref = results["reference"]
    print(f"\nPooled per data set (reference: sigma {ref['sigma']:g} um, peaks {ref['min_distance']:g} um apart):")
    print(pooled_table(rows))
    inconsistent = sorted({r["stack"] for r in rows if not r.get("consistent", True)})
    if inconsistent:
        print("WARNING: caryndel-segment's labels differed between runs on: " + ", ".join(inconsistent))


def save_results(results, path):
    with open(path, "w") as f:
        json.dump(results, f, indent=1)
        f.write("\n")


def load_results(path):
    """The results save_results wrote; BenchError when the file is not one."""
    try:
        with open(path) as f:
            results = json.load(f)
    except OSError as e:
        raise BenchError(f"{path}: cannot read ({e.strerror})")
    except ValueError as e:
        raise BenchError(f"{path}: not JSON ({e})")
    required = ("stack", "method", "voxels", "ns_per_voxel", "peak_bytes_per_voxel", "found", "truth", "matches",
                "mean_iou", "merged", "split")
    if not isinstance(results, dict) or not isinstance(results.get("rows"), list):
        raise BenchError(f"{path}: not a benchmark result (no rows)")
    for i, row in enumerate(results["rows"]):
        missing = [k for k in required if not isinstance(row, dict) or k not in row]
        if missing:
            raise BenchError(f"{path}: row {i + 1} lacks {', '.join(missing)}")
    results.setdefault("machine", "unknown")
    results.setdefault("repeat", 1)
    results.setdefault("threads", [None])
    results.setdefault("reference", {"sigma": 1.0, "min_distance": 3.0})
    results.setdefault("grid", [])
    return results


def write_plot_files(results, out_dir):
    sys.path.insert(0, BENCH_DIR)
    import plots
    try:
        for path in plots.write_plots(results["rows"], out_dir, pooled, "Machine: " + results["machine"]):
            print(f"Plot: {path}")
    except OSError as e:
        print(f"run_bench: {e.filename or out_dir}: cannot write the plots ({e.strerror})", file=sys.stderr)
        return 1
    return 0


def from_saved(args):
    try:
        results = load_results(args.from_json)
    except BenchError as e:
        print(f"run_bench: {e}", file=sys.stderr)
        return 1
    print_results(results)
    return write_plot_files(results, args.plots) if args.plots else 0

if __name__ == "__main__":
    sys.exit(main())
