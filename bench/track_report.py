#!/usr/bin/env python3
"""Plausibility report of a tracking without a truth: nuclei per time point,
tracks per generation, divisions per time point and the largest jumps (um)
between a nucleus's consecutive appearances and from a mother to a daughter.

    bench/track_report.py TRACKS_DIR/tracks.csv [--top 5]
"""
import argparse
import csv
import math
import sys
from collections import Counter, defaultdict


def read_rows(path):
    try:
        with open(path, newline="") as f:
            return list(csv.DictReader(f))
    except OSError as e:
        sys.exit(f"track_report: {path}: {e.strerror}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tracks", help="tracks.csv written by caryndel-track")
    parser.add_argument("--top", type=int, default=5, help="largest jumps listed")
    args = parser.parse_args()
    rows = read_rows(args.tracks)
    if not rows:
        sys.exit(f"track_report: {args.tracks}: no nuclei")

    per_time = Counter(int(r["time_point"]) for r in rows)
    by_track = defaultdict(list)
    parent = {}
    generation = {}
    for r in rows:
        t = int(r["track_id"])
        by_track[t].append((int(r["time_point"]), float(r["centroid_x_um"]), float(r["centroid_y_um"]),
                            float(r["centroid_z_um"])))
        parent[t] = int(r["parent_track_id"])
        generation[t] = int(r["generation"])
    for points in by_track.values():
        points.sort()

    print("nuclei per time point:")
    print("  " + ", ".join(f"{t}: {n}" for t, n in sorted(per_time.items())))
    print("tracks per generation:")
    print("  " + ", ".join(f"{g}: {n}" for g, n in sorted(Counter(generation.values()).items())))
    births = Counter(points[0][0] for t, points in by_track.items() if parent[t])
    print("daughters born per time point:")
    print("  " + (", ".join(f"{t}: {n}" for t, n in sorted(births.items())) or "none"))
    lengths = [p[-1][0] - p[0][0] + 1 for p in by_track.values()]
    print(f"tracks: {len(by_track)}, spanning {min(lengths)} to {max(lengths)} time points "
          f"(mean {sum(lengths) / len(lengths):.1f})")

    jumps = []
    for t, points in by_track.items():
        for a, b in zip(points, points[1:]):
            jumps.append((math.dist(a[1:], b[1:]), f"track {t}, time point {a[0]} -> {b[0]}"))
        if parent[t] in by_track:
            m = by_track[parent[t]][-1]
            jumps.append((math.dist(m[1:], points[0][1:]),
                          f"track {parent[t]} -> daughter {t}, time point {m[0]} -> {points[0][0]}"))
    jumps.sort(key=lambda j: (-j[0], j[1]))
    print(f"largest jumps (um), of {len(jumps)} links:")
    for distance, where in jumps[:args.top]:
        print(f"  {distance:8.2f}  {where}")
    if jumps:
        ordered = sorted(d for d, _ in jumps)
        print(f"  median {ordered[len(ordered) // 2]:.2f}")


if __name__ == "__main__":
    main()
