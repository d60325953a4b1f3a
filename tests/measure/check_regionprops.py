#!/usr/bin/python3
"""caryndel-table's measurements against scikit-image's regionprops on a real
stack: true centroids to 1e-6 voxels, moment axes and intensities to 1 %.

    check_regionprops.py SEGMENT TABLE DATA_DIR WORK_DIR

Exits 77 (skipped) when the real stack is absent."""
import csv
import os
import shutil
import subprocess
import sys

import numpy as np
from skimage.measure import regionprops

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import ics_io  # noqa: E402


def table_rows(table, segment, stack, work, *options):
    os.makedirs(work)
    subprocess.run([segment, stack, "-q", "-o", work, *options], check=True)
    out = os.path.join(work, "nuclei.csv")
    subprocess.run([table, work, "-o", out], check=True, capture_output=True)
    with open(out, newline="") as f:
        return {int(r["label"]): r for r in csv.DictReader(f)}


def labels_of(work):
    name = next(n for n in os.listdir(work) if n.endswith(".ics"))
    labels, _ = ics_io.read_volume(os.path.join(work, name))
    return labels.astype(np.int32)


def main(segment, table, data_dir, work):
    stack = os.path.join(data_dir, "nuclei", "Emb2_t501.ics")
    if not os.path.exists(stack):
        print(f"{stack} is absent; skipped")
        return 77
    shutil.rmtree(work, ignore_errors=True)
    samples, (dz, dy, dx) = ics_io.read_volume(stack)
    failures = []

    def check(what, ours, theirs, tolerance, relative=False):
        error = abs(ours - theirs) / (abs(theirs) if relative else 1.0)
        if not error <= tolerance:
            failures.append(f"{what}: {ours} against regionprops {theirs}")
        return error

    # At the stack's own voxel size: centroids in voxels and um, intensities,
    # and the axes against the covariance of regionprops' coordinates in um.
    rows = table_rows(table, segment, stack, os.path.join(work, "stack-spacing"))
    regions = regionprops(labels_of(os.path.join(work, "stack-spacing")), intensity_image=samples.astype(np.float64))
    assert len(regions) == len(rows) > 10, (len(regions), len(rows))
    worst = {"centroid": 0.0, "axes": 0.0, "mean": 0.0}
    for r in regions:
        row = rows[r.label]
        for k, axis in enumerate("zyx"):
            worst["centroid"] = max(worst["centroid"], check(f"label {r.label} {axis}", float(
                row[f"true_centroid_{axis}"]), r.centroid[k], 1e-6))
        check(f"label {r.label} z um", float(row["true_centroid_z_um"]), r.centroid[0] * dz, 1e-6)
        worst["mean"] = max(worst["mean"], check(f"label {r.label} mean", float(row["ch1_mean"]),
                                                 r.mean_intensity, 1e-6, True))
        check(f"label {r.label} integrated", float(row["ch1_integrated"]), r.mean_intensity * r.area, 1e-6, True)
        um = r.coords * np.array([dz, dy, dx])
        lengths = sorted(2 * np.sqrt(5 * np.clip(np.linalg.eigvalsh(np.cov(um.T, bias=True)), 0, None)), reverse=True)
        if r.area > 50:
            for name, value in zip(("axis_major_um", "axis_middle_um", "axis_minor_um"), lengths):
                worst["axes"] = max(worst["axes"], check(f"label {r.label} {name}", float(row[name]), value, 0.01,
                                                         True))

    # At 1 um voxels regionprops' own axis lengths are in um.
    rows = table_rows(table, segment, stack, os.path.join(work, "unit-spacing"), "--xy-spacing", "1",
                      "--z-spacing", "1")
    for r in regionprops(labels_of(os.path.join(work, "unit-spacing"))):
        if r.area > 50:
            row = rows[r.label]
            worst["axes"] = max(worst["axes"], check(f"label {r.label} major", float(row["axis_major_um"]),
                                                     r.major_axis_length, 0.01, True))
            worst["axes"] = max(worst["axes"], check(f"label {r.label} minor", float(row["axis_minor_um"]),
                                                     r.minor_axis_length, 0.01, True))
    print(f"{len(regions)} nuclei; largest differences: centroid {worst['centroid']:.2e} voxels, "
          f"axes {100 * worst['axes']:.4f} %, mean intensity {100 * worst['mean']:.2e} %")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
