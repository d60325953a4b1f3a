"""Segment every time point of a series lazily with dask: one task per time
point, run on dask's thread pool (the engine releases Python's lock).

    python3 python/examples/dask_series.py SERIES.ics OUT_DIR [--workers N]

writes OUT_DIR/<stack>_tNNN_labels.npy for every time point, the labels that
``caryndel-segment SERIES.ics --write tif`` writes into its labelled TIFFs.
"""

import argparse
import os

import dask
import dask.array as da
import numpy as np

import caryndel


def segment_series(path, channel=1, **options):
    """A lazy (t, z, y, x) int32 array of the series' labels, one task per time point."""
    _, meta = caryndel.read(path, 1, channel)
    shape = (meta["depth"], meta["height"], meta["width"])

    def one(t):
        volume, m = caryndel.read(path, t, channel)
        return caryndel.segment(volume, m["spacing"], **options)

    frames = [da.from_delayed(dask.delayed(one)(t), shape=shape, dtype=np.int32)
              for t in range(1, meta["time_points"] + 1)]
    return da.stack(frames)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("series")
    parser.add_argument("out_dir")
    parser.add_argument("--workers", type=int, default=os.cpu_count())
    args = parser.parse_args()
    labels = segment_series(args.series, threads=1)
    name = os.path.splitext(os.path.basename(args.series))[0]
    os.makedirs(args.out_dir, exist_ok=True)
    with dask.config.set(scheduler="threads", num_workers=args.workers):
        for t, frame in enumerate(labels.compute(), start=1):
            np.save(os.path.join(args.out_dir, f"{name}_t{t:03d}_labels.npy"), frame)
            print(f"time point {t}: {frame.max()} nuclei")


if __name__ == "__main__":
    main()
