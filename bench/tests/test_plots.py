"""The benchmark's plots from a small made-up result set, and the saved
results they are drawn from.

Run: python3 -m unittest discover -s bench/tests"""

import json
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import plots  # noqa: E402
import run_bench  # noqa: E402

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def row(stack, data_set, method, voxels, ns, peak, found, truth, matches, iou):
    return {"stack": stack, "set": data_set, "method": method, "size": "-", "voxels": voxels, "wall_s": 1.0,
            "ns_per_voxel": ns, "peak_bytes_per_voxel": peak, "found": found, "truth": truth, "matches": matches,
            "precision": 0.0, "recall": 0.0, "f1": 0.0, "ap50": 0.0, "mean_iou": iou, "merged": 0, "split": 0,
            "ratio_ref_ours": None, "stage_seconds": ""}


# The larger stack first: the plots sort by size.
ROWS = [
    row("synth big", "synthetic", "caryndel", 4000, 90.0, 15.0, 30, 40, 20, 0.7),
    row("synth big", "synthetic", "skimage", 4000, 900.0, 50.0, 50, 40, 25, 0.6),
    row("synth small", "synthetic", "caryndel", 1000, 110.0, 40.0, 8, 10, 6, 0.8),
    row("synth small", "synthetic", "skimage", 1000, 1300.0, 260.0, 12, 10, 5, 0.5),
    row("embryo", "real", "caryndel", 2000, 80.0, 30.0, 5, 4, 4, 0.75),
    row("embryo", "real", "skimage", 2000, 1200.0, 200.0, 6, 4, 3, 0.65),
]


class PlotDataTest(unittest.TestCase):
    def test_size_series_are_per_method_sorted_by_size_and_synthetic_only(self):
        series = plots.size_series(ROWS, "ns_per_voxel")
        self.assertEqual(series, {"caryndel": [(1000, 110.0), (4000, 90.0)],
                                  "skimage": [(1000, 1300.0), (4000, 900.0)]})
        self.assertEqual(plots.size_series(ROWS, "peak_bytes_per_voxel", "real"),
                         {"caryndel": [(2000, 30.0)], "skimage": [(2000, 200.0)]})

    def test_scores_are_pooled_per_data_set_and_method(self):
        scores = plots.pooled_scores(ROWS, run_bench.pooled)
        self.assertEqual(list(scores), ["synthetic", "real"])
        ours = scores["synthetic"]["caryndel"]
        self.assertEqual((ours["found"], ours["truth"], ours["matches"]), (38, 50, 26))
        self.assertAlmostEqual(ours["f1"], 2 * 26 / (38 + 50))
        self.assertAlmostEqual(ours["ap50"], 26 / (38 + 50 - 26))
        self.assertAlmostEqual(ours["mean_iou"], (0.7 * 20 + 0.8 * 6) / 26)
        self.assertEqual(scores["real"]["skimage"]["matches"], 3)


class WritePlotsTest(unittest.TestCase):
    def test_three_pictures_from_saved_results(self):
        with tempfile.TemporaryDirectory() as work:
            saved = os.path.join(work, "bench.json")
            run_bench.save_results({"machine": "test machine", "repeat": 1, "threads": [None],
                                    "reference": {"sigma": 1.0, "min_distance": 3.0}, "grid": [],
                                    "rows": ROWS}, saved)
            out = os.path.join(work, "plots")
            self.assertEqual(run_bench.main(["--from-json", saved, "--plots", out]), 0)
            names = sorted(os.listdir(out))
            self.assertEqual(names, ["accuracy.png", "peak_memory.png", "time_per_voxel.png"])
            for name in names:
                with open(os.path.join(out, name), "rb") as f:
                    self.assertEqual(f.read(8), PNG_SIGNATURE, name)

    def test_without_synthetic_stacks_only_the_scores_are_drawn(self):
        with tempfile.TemporaryDirectory() as out:
            written = plots.write_plots([r for r in ROWS if r["set"] == "real"], out, run_bench.pooled)
            self.assertEqual([os.path.basename(p) for p in written], ["accuracy.png"])

    def test_a_file_that_is_no_result_is_refused(self):
        with tempfile.TemporaryDirectory() as work:
            bad = os.path.join(work, "bad.json")
            for content in ("not json", json.dumps({"rows": [{"stack": "x"}]}), json.dumps([1, 2])):
                with open(bad, "w") as f:
                    f.write(content)
                with self.subTest(content), self.assertRaises(run_bench.BenchError):
                    run_bench.load_results(bad)
            self.assertEqual(run_bench.main(["--from-json", os.path.join(work, "absent.json")]), 1)


if __name__ == "__main__":
    unittest.main()
