#!/usr/bin/python3
"""Classical nucleus segmentation with scikit-image, the reference the
benchmark compares caryndel-segment with.

Steps: read the ICS stack; Gaussian smoothing (sigma given in micrometers,
so anisotropic in voxels); Otsu threshold; Euclidean distance transform of
the foreground with the voxel spacing (z, y, x); markers at the local maxima
of the distance map within a box of +-MIN_DISTANCE micrometers; seeded
watershed of the negated distance map inside the foreground; objects
below a minimum volume become background; write the
labels as an ICS v1 pair (uint16, or float32 beyond 65535 labels).

Prints one line "STAGES {json}" on stdout with the seconds of every step
("import" is the time to load numpy, scipy and scikit-image).
"""

import time

_STARTED = time.perf_counter()

import argparse  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402
import sys  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("input", help="ICS v1 stack (uint8, uint16 or float32, little-endian, uncompressed)")
    parser.add_argument("output", help="label file to write (NAME.ics, with NAME.ids beside it)")
    parser.add_argument("--time-point", type=int, default=1, help="time point to segment (default 1)")
    parser.add_argument("--channel", type=int, default=1, help="channel to segment (default 1)")
    parser.add_argument("--sigma", type=float, default=1.0,
                        help="Gaussian sigma in micrometers (default 1.0)")
    parser.add_argument("--min-distance", type=float, default=3.0,
                        help="markers: local maxima of the distance map within +- this many micrometers "
                             "(default 3.0)")
    parser.add_argument("--min-volume", type=float, default=30.0,
                        help="objects smaller than this many cubic micrometers become background "
                             "(default 30; 0 keeps all)")
    args = parser.parse_args(argv)

    stages = {}
    t = time.perf_counter()

    def lap(name):
        nonlocal t
        now = time.perf_counter()
        stages[name] = now - t
        t = now

    import numpy as np
    from scipy import ndimage as ndi
    from skimage.feature import peak_local_max
    from skimage.filters import gaussian, threshold_otsu
    from skimage.segmentation import watershed

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import ics_io
    stages["import"] = time.perf_counter() - _STARTED
    t = time.perf_counter()

    try:
        volume, spacing = ics_io.read_volume(args.input, args.time_point, args.channel)
        lap("read")
        smoothed = gaussian(volume, sigma=[args.sigma / s for s in spacing], preserve_range=True)
        del volume
        lap("gauss")
        foreground = smoothed > threshold_otsu(smoothed)
        del smoothed
        lap("otsu")
        distance = ndi.distance_transform_edt(foreground, sampling=spacing)
        lap("edt")
        box = tuple(2 * max(1, int(round(args.min_distance / s))) + 1 for s in spacing)
        peaks = peak_local_max(distance, footprint=np.ones(box, dtype=bool), exclude_border=False)
        # A flat top of the distance map yields many peaks side by side; the
        # touching ones are one marker, or a nucleus is cut along its plateau.
        peak_mask = np.zeros(distance.shape, dtype=bool)
        peak_mask[tuple(peaks.T)] = True
        markers, _ = ndi.label(peak_mask, structure=np.ones((3, 3, 3), dtype=bool))
        lap("peaks")
        labels = watershed(-distance, markers, mask=foreground)
        lap("watershed")
        voxel_volume = spacing[0] * spacing[1] * spacing[2]
        small = np.bincount(labels.ravel()) * voxel_volume < args.min_volume
        small[0] = False
        labels[small[labels]] = 0
        lap("sizes")
        ics_io.write_labels(args.output, labels, spacing)
        lap("write")
    except ics_io.IcsError as e:
        print(f"reference_pipeline: {e}", file=sys.stderr)
        return 1
    except MemoryError:
        print(f"reference_pipeline: {args.input}: out of memory", file=sys.stderr)
        return 1
    print("STAGES", json.dumps(stages))
    return 0


if __name__ == "__main__":
    sys.exit(main())
