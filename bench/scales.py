"""The nucleus diameter read from the stack, against fixed diameters.

Synthetic sets at several nucleus scales, voxel sizes, densities and
brightness spreads (made by caryndel-synth with fixed seeds), and the real
stacks with ground truth: each is segmented with shape seeds and the
estimated diameter (caryndel-segment's defaults), with a fixed 10 um, and
with every diameter of a grid, the best of which is the oracle. Prints per
set F1, AP50, mean IoU and the merged / split counts of each, and the
estimated diameter against the true median equivalent diameter of the
ground-truth nuclei.

Run through run_bench.py --scales (and --scales-real for the real sets).
"""

import concurrent.futures
import json
import os
import shutil
import statistics
import subprocess

# name, caryndel-synth options. Nucleus semi-axes in x/y are drawn from
# --min-radius .. --max-radius; y and z are 0.7-1 and 0.6-0.9 of x, so the
# equivalent diameter is about 1.7 times the x semi-axis.
# Per nucleus scale: the x semi-axis range (um) and, for each kind of set,
# the voxel size (x/y, z in um). Separate: no nucleus placed against another;
# touching: half of them against another; dim: a third touching, brightness
# spread down to an eighth of the brightest.
SCALES = {
    "d5": ((2.5, 3.3), {"separate": (0.2, 0.5), "touching": (0.25, 0.8), "dim": (0.3, 1.0)}),
    "d8": ((4.0, 5.3), {"separate": (0.4, 1.0), "touching": (0.3, 0.6), "dim": (0.5, 1.2)}),
    "d12": ((6.0, 8.0), {"separate": (0.6, 1.5), "touching": (0.5, 1.0), "dim": (0.7, 2.0)}),
    "d16": ((8.0, 10.6), {"separate": (1.0, 2.0), "touching": (0.8, 1.5), "dim": (0.9, 2.0)}),
}
KINDS = {
    "separate": ["--touching", "0"],
    "touching": ["--touching", "0.5"],
    "dim": ["--touching", "0.3", "--min-brightness", "20"],
}


def synthetic_sets():
    """(name, caryndel-synth options) of every synthetic set, each with a
    seed of its own."""
    sets = []
    for i, (scale, ((r0, r1), voxels)) in enumerate(SCALES.items()):
        for j, (kind, (xy, z)) in enumerate(voxels.items()):
            options = ["--size", "256x256x40", "--xy", str(xy), "--z", str(z), "--min-radius", str(r0),
                       "--max-radius", str(r1), "--seed", str(100 + 10 * i + j)] + KINDS[kind]
            sets.append((f"{scale} {kind} ({xy}/{z} um)", options))
    return sets


GRID = (4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 20)
REAL_GRID = (8, 10, 12, 14, 16)


def true_median_diameter(truth_path, time_point=1):
    """The median equivalent diameter (um) of the ground-truth nuclei."""
    import numpy as np
    import ics_io
    volume, (z, _, xy) = ics_io.read_volume(truth_path, time_point)
    counts = np.bincount(volume.astype(np.int64).ravel())[1:]
    counts = counts[counts > 0]
    diameters = np.cbrt(6.0 * counts * xy * xy * z / np.pi)
    return float(np.median(diameters))


class Scales:
    def __init__(self, bench, score):
        self.bench = bench
        self.score = score
        self.args = bench.args
        self.rows = []  # one per set and method
        self.sizes = []  # one per set: true and estimated diameter

    def segment(self, stack, out_dir, extra, time_point=1):
        cmd = [self.bench.segment, stack, "--out-dir", out_dir, "--base-name", "L", "--time-points",
               str(time_point), "--write", "ics", "--quiet"] + extra
        out = subprocess.run(cmd, capture_output=True, text=True)
        if out.returncode != 0:
            raise RuntimeError(f"caryndel-segment failed: {' '.join(cmd)}\n{out.stderr.strip()[-400:]}")
        with open(os.path.join(out_dir, "L_run.json")) as f:
            record = json.load(f)
        entry = record["results"][0]
        estimated = entry.get("nucleus_diameter", {}).get("value")
        return os.path.join(out_dir, f"L_t{time_point:03d}.ics"), estimated

    def one_set(self, name, data_set, stack, truth, grid, time_point=1):
        work = os.path.join(self.bench.work, "scales", "".join(c if c.isalnum() else "_" for c in name))
        os.makedirs(work, exist_ok=True)
        methods = [("auto", []), ("fixed 10", ["--nucleus-diameter", "10"])]
        methods += [(f"d{d}", ["--nucleus-diameter", str(d)]) for d in grid if d != 10]

        def run(method):
            label, extra = method
            out_dir = os.path.join(work, label.replace(" ", "_"))
            labels, estimated = self.segment(stack, out_dir, ["--seeds", "shape"] + extra, time_point)
            result = self.score(self.bench.scorer, truth, labels, time_point)
            shutil.rmtree(out_dir, ignore_errors=True)
            return label, result, estimated

        results, estimate = {}, None
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            for label, result, estimated in pool.map(run, methods):
                results[label] = result
                if label == "auto":
                    estimate = estimated
        fixed = {10: results["fixed 10"]}
        fixed.update({d: results[f"d{d}"] for d in grid if d != 10})
        best = max(sorted(fixed), key=lambda d: fixed[d]["f1"])
        true_d = true_median_diameter(truth, time_point)
        self.sizes.append({"set": name, "data_set": data_set, "true_diameter": true_d, "estimated": estimate,
                           "best_fixed": best})
        for label, result in (("auto", results["auto"]), ("fixed 10", results["fixed 10"]),
                              (f"oracle ({best} um)", fixed[best])):
            row = {"set": name, "data_set": data_set, "method": label.split(" (")[0]}
            row.update(result)
            self.rows.append(row)
        self.bench.log(f"  {name}: true {true_d:.2f} um, estimated {estimate} um; F1 auto "
                       f"{results['auto']['f1']:.3f}, fixed 10 {results['fixed 10']['f1']:.3f}, "
                       f"oracle {best} um {fixed[best]['f1']:.3f}; grid "
                       + " ".join(f"{d}:{fixed[d]['f1']:.3f}/{fixed[d]['merged']}/{fixed[d]['split']}"
                                  for d in sorted(fixed)))
        shutil.rmtree(work, ignore_errors=True)

    def synthetic(self):
        for name, options in synthetic_sets():
            base = os.path.join(self.bench.work, "stacks", "".join(c if c.isalnum() else "_" for c in name))
            os.makedirs(os.path.dirname(base), exist_ok=True)
            out = subprocess.run([self.bench.synth, base] + options, capture_output=True, text=True)
            if out.returncode != 0:
                raise RuntimeError(f"caryndel-synth failed for {name}: {out.stderr.strip()}")
            self.bench.log(f"scales: {name}")
            self.one_set(name, "synthetic", base + ".ics", base + "_gt.ics", GRID)
            if not self.args.keep:
                for suffix in (".ics", ".ids", "_gt.ics", "_gt.ids"):
                    os.remove(base + suffix)

    def real(self, stacks):
        """stacks: (name, data set, stack, truth) of real stacks."""
        for name, data_set, stack, truth in stacks:
            self.bench.log(f"scales: {data_set} {name}")
            self.one_set(name, data_set, stack, truth, REAL_GRID)


def pooled_rows(rows, pooled):
    groups = {}
    for r in rows:
        groups.setdefault((r["data_set"], r["method"]), []).append(r)
    return [dict(data_set=k[0], method=k[1], **pooled(v)) for k, v in groups.items()]


def print_tables(scales, pooled):
    print("\nNucleus diameter: estimated against the ground truth's median equivalent diameter")
    print("| set | true median um | estimated um | error | best fixed um |")
    print("|---|---|---|---|---|")
    for s in scales.sizes:
        est = s["estimated"]
        error = f"{100.0 * (est - s['true_diameter']) / s['true_diameter']:+.1f} %" if est else "—"
        print(f"| {s['set']} | {s['true_diameter']:.2f} | {est if est else '—'} | {error} | {s['best_fixed']} |")
    print("\nPer set (shape seeds): auto = the estimated diameter (the defaults), oracle = the best of the grid")
    print("| set | method | found/true | F1 | AP50 | mean IoU | merged | split |")
    print("|---|---|---|---|---|---|---|---|")
    for r in scales.rows:
        print(f"| {r['set']} | {r['method']} | {r['found']}/{r['truth']} | {r['f1']:.3f} | {r['ap50']:.3f} | "
              f"{r['mean_iou']:.3f} | {r['merged']} | {r['split']} |")
    print("\nPooled")
    print("| data set | method | stacks | found/true | F1 | AP50 | mean IoU | merged | split |")
    print("|---|---|---|---|---|---|---|---|---|")
    for p in pooled_rows(scales.rows, pooled):
        print(f"| {p['data_set']} | {p['method']} | {p['stacks']} | {p['found']}/{p['truth']} | {p['f1']:.3f} | "
              f"{p['ap50']:.3f} | {p['mean_iou']:.3f} | {p['merged']} | {p['split']} |")
