#!/usr/bin/python3
"""How the segmentation holds up when the development set's stacks are
acquired or prepared otherwise: every stack of ../shared/data/nuclei-dev
is rewritten in each variant below (into a temporary folder; the data stay
as they are), segmented, scored against its ground truth treated alike, and
the scores pooled per variant.

Variants:
  none        the stacks as they are
  z2, z3      every 2nd / 3rd section (z step 3.5 / 5.25 um)
  binned      2 x 2 pixels averaged into one (1.6 um, as a camera bins)
  background  background subtracted: median + 3 robust deviations taken
              off, clipped at 0 (as a rolling-ball subtraction leaves it)
  attenuated  the signal above the camera offset (1st percentile) falls
              along z to a fifth (exp(-1.5)) at the last section
  vignetted   the signal above the offset falls to 40 % in the corners
  shifted     a border of 0 a twelfth of the stack wide along two edges
              (as a drift correction leaves a time point)
  canvas      a border of 0 a third of the stack wide around every section
              (a canvas enlarged, a field of view registered onto another)

    bench/dev_variants.py [--variants none,z2,...] [--reference] [--build-dir build] [-- SEGMENT OPTIONS]

Options after -- go to caryndel-segment (say --seeds erosion). With
--reference the scikit-image reference (sigma 2.2 um, peaks 3 um apart,
as tuned on the set) runs too.
"""
import argparse
import glob
import os
import shutil
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
import ics_io  # noqa: E402

PROJECT = os.path.dirname(BENCH)
DEV = os.path.join(os.path.dirname(PROJECT), "shared", "data", "nuclei-dev")
VARIANTS = ["none", "z2", "z3", "binned", "background", "attenuated", "vignetted", "shifted", "canvas"]


def dense(labels):
    """Labels renumbered 1..N in the order of their values (0 stays 0)."""
    ids = np.unique(labels)
    ids = ids[ids > 0]
    lut = np.zeros(int(labels.max()) + 1, np.uint16)
    lut[ids] = np.arange(1, len(ids) + 1)
    return lut[labels]


def transform(name, volume, truth, spacing):
    """(volume, truth, spacing) of a variant; volume as floats."""
    v = volume.astype(np.float64)
    if name in ("z2", "z3"):
        k = int(name[1])
        return v[::k], dense(truth[::k]), (spacing[0] * k, spacing[1], spacing[2])
    if name == "binned":
        d, h, w = v.shape
        h2, w2 = h // 2 * 2, w // 2 * 2
        binned = v[:, :h2, :w2].reshape(d, h2 // 2, 2, w2 // 2, 2).mean(axis=(2, 4))
        return binned, dense(truth[:, :h2:2, :w2:2]), (spacing[0], spacing[1] * 2, spacing[2] * 2)
    if name in ("canvas", "shifted"):
        d, h, w = v.shape
        if name == "canvas":
            pad = ((0, 0), (h // 3, h // 3), (w // 3, w // 3))
        else:
            pad = ((0, 0), (h // 12, 0), (w // 12, 0))
        return np.pad(v, pad), np.pad(truth, pad), spacing
    if name == "background":
        median = np.median(v)
        deviation = 1.4826 * np.median(np.abs(v - median))
        return np.clip(v - median - 3 * deviation, 0, None), truth, spacing
    offset = np.percentile(v, 1)
    d, h, w = v.shape
    if name == "attenuated":
        factor = np.exp(-1.5 * np.arange(d) / max(d - 1, 1))[:, None, None]
    elif name == "vignetted":
        y, x = np.mgrid[0:h, 0:w]
        r2 = ((y - (h - 1) / 2) ** 2 + (x - (w - 1) / 2) ** 2) / (((h - 1) / 2) ** 2 + ((w - 1) / 2) ** 2)
        factor = (1 - 0.6 * r2)[None]
    elif name == "none":
        return v, truth, spacing
    else:
        raise ValueError(f"unknown variant {name}")
    return offset + (v - offset) * factor, truth, spacing


def score(tool, truth, predicted):
    """truth, predicted, matches, merged, split; None when predicted is absent."""
    if not os.path.exists(predicted):
        return None
    out = subprocess.run([tool, truth, predicted], check=True, capture_output=True, text=True).stdout
    f = out.strip().splitlines()[-1].split(",")
    return int(f[0]), int(f[1]), int(f[2]), int(f[7]), int(f[8])


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    extra = argv[argv.index("--") + 1:] if "--" in argv else []
    argv = argv[:argv.index("--")] if "--" in argv else argv
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--variants", default=",".join(VARIANTS))
    parser.add_argument("--reference", action="store_true")
    parser.add_argument("--build-dir", default=os.path.join(PROJECT, "build"))
    parser.add_argument("--dev", default=DEV)
    parser.add_argument("--jobs", type=int, default=2)
    args = parser.parse_args(argv)
    stacks = sorted(p for p in glob.glob(os.path.join(args.dev, "*.ics")) if not p.endswith("_gt.ics"))
    if not stacks:
        sys.exit(f"dev_variants: no stacks in {args.dev}")
    segment = os.path.join(args.build_dir, "cli", "caryndel-segment")
    tool = os.path.join(args.build_dir, "tools", "caryndel-score")
    work = tempfile.mkdtemp(prefix="dev_variants_")
    try:
        for variant in args.variants.split(","):
            jobs = []
            for path in stacks:
                name = os.path.basename(path)[:-4]
                volume, spacing = ics_io.read_volume(path)
                truth, _ = ics_io.read_volume(path[:-4] + "_gt.ics")
                v, t, s = transform(variant, np.squeeze(volume), np.squeeze(truth), spacing)
                base = os.path.join(work, f"{name}_{variant}")
                ics_io.write_labels(base + ".ics", np.round(v).astype(np.uint16), s)
                ics_io.write_labels(base + "_gt.ics", t, s)
                jobs.append(base)

            def ours(base):
                subprocess.run([segment, base + ".ics", "-q", "-o", base, "-b", "L", "-w", "ics", "--threads", "1"]
                               + extra, capture_output=True)
                return score(tool, base + "_gt.ics", os.path.join(base, "L_t001.ics"))

            def reference(base):
                subprocess.run([sys.executable, os.path.join(BENCH, "reference_pipeline.py"), base + ".ics",
                                base + "_ref.ics", "--sigma", "2.2", "--min-distance", "3"], capture_output=True)
                return score(tool, base + "_gt.ics", base + "_ref.ics")

            methods = [("ours", ours)] + ([("reference", reference)] if args.reference else [])
            for label, run in methods:
                with ThreadPoolExecutor(args.jobs) as pool:
                    results = list(pool.map(run, jobs))
                done = [r for r in results if r is not None]
                t, p, m, merged, split = (sum(r[k] for r in done) for k in range(5))
                f1 = 2 * m / (t + p) if t + p else 0.0
                print(f"{variant:11s} {label:9s} F1 {f1:.4f}  truth {t} found {p} matched {m} merged {merged} "
                      f"split {split}" + (f"  failed {len(results) - len(done)}" if len(done) < len(results) else ""),
                      flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
