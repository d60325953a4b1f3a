"""Parsing in the benchmark driver: sizes, time points, stage times from
caryndel-segment's progress lines.

Run: python3 -m unittest discover -s bench/tests"""

import contextlib
import io
import os
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import run_bench  # noqa: E402


class StartTest(unittest.TestCase):
    def test_plots_without_matplotlib_are_refused_before_any_work(self):
        with tempfile.TemporaryDirectory() as d, mock.patch.dict(sys.modules, {"matplotlib": None}):
            err = io.StringIO()
            work = os.path.join(d, "work")
            with contextlib.redirect_stderr(err):
                status = run_bench.main(["--plots", os.path.join(d, "plots"), "--out-dir", work,
                                         "--build-dir", os.path.join(d, "no-build")])
            self.assertEqual(status, 1)
            self.assertIn("--plots needs matplotlib", err.getvalue())
            self.assertIn("python3-matplotlib", err.getvalue())
            self.assertFalse(os.path.exists(work))


class ParseTest(unittest.TestCase):
    def test_sizes(self):
        self.assertEqual(run_bench.parse_sizes("128x128x32, 1024X1024x64"), [(128, 128, 32), (1024, 1024, 64)])
        self.assertEqual(run_bench.parse_sizes(""), [])
        for bad in ("128x128", "0x4x4", "axbxc", "4x4x4x4"):
            with self.subTest(bad), self.assertRaises(run_bench.BenchError):
                run_bench.parse_sizes(bad)

    def test_time_points(self):
        self.assertEqual(run_bench.parse_time_points("1-3,7,2", 11), [1, 2, 3, 7])
        self.assertEqual(run_bench.parse_time_points("all", 3), [1, 2, 3])
        for bad in ("0", "12", "a-b", "3-"):
            with self.subTest(bad), self.assertRaises(run_bench.BenchError):
                run_bench.parse_time_points(bad, 11)

    def test_seed_methods_and_parameter_files(self):
        self.assertEqual(run_bench.seed_method("erosion"), ("caryndel", ["--seeds", "erosion"]))
        self.assertEqual(run_bench.seed_method("shape"), ("caryndel shape", ["--seeds", "shape"]))
        self.assertEqual(run_bench.seed_method(run_bench.PARAMS_PREFIX + "/p/presets/dense-embryo.json"),
                         ("caryndel dense-embryo", ["--params", "/p/presets/dense-embryo.json"]))

    def test_thread_counts(self):
        self.assertEqual(run_bench.parse_threads(None), [None])
        self.assertEqual(run_bench.parse_threads("1,2"), [1, 2])
        with self.assertRaises(run_bench.BenchError):
            run_bench.parse_threads("1,two")

    def test_stage_times_from_progress_lines(self):
        events = [
            (0.10, "[1/1] time point 5: Reading"),
            (0.30, "[1/1] time point 5: Pre-Processing"),
            (0.35, "[1/1] time point 5: 3D MLS Region Growing"),
            (1.35, "some warning in between"),
            (1.50, "[1/1] time point 5: Writing"),
            (2.00, "time point 5: 12 nuclei, 5 file(s) written"),
        ]
        stages = run_bench.stage_times(events, end=2.5)
        self.assertEqual(list(stages), ["read", "pre", "grow", "write"])
        for name, seconds in zip(stages, (0.2, 0.05, 1.15, 0.5)):
            self.assertAlmostEqual(stages[name], seconds)
        # Cut short: the last stage runs to the end of the process.
        self.assertAlmostEqual(run_bench.stage_times(events[:2], end=1.0)["pre"], 0.7)


class PoolingTest(unittest.TestCase):
    def test_objects_of_all_stacks_count_together(self):
        rows = [dict(found=10, truth=8, matches=6, mean_iou=0.8, merged=1, split=0),
                dict(found=2, truth=12, matches=2, mean_iou=0.5, merged=3, split=2)]
        p = run_bench.pooled(rows)
        self.assertEqual((p["found"], p["truth"], p["matches"], p["merged"], p["split"]), (12, 20, 8, 4, 2))
        self.assertAlmostEqual(p["precision"], 8 / 12)
        self.assertAlmostEqual(p["recall"], 8 / 20)
        self.assertAlmostEqual(p["f1"], 2 * (8 / 12) * (8 / 20) / (8 / 12 + 8 / 20))
        self.assertAlmostEqual(p["ap50"], 8 / (12 + 20 - 8))
        self.assertAlmostEqual(p["mean_iou"], (0.8 * 6 + 0.5 * 2) / 8)  # weighted by matches, not by stack

    def test_empty_sets_score_zero(self):
        p = run_bench.pooled([dict(found=0, truth=0, matches=0, mean_iou=0.0, merged=0, split=0)])
        self.assertEqual((p["precision"], p["recall"], p["f1"], p["ap50"]), (0.0, 0.0, 0.0, 0.0))


if __name__ == "__main__":
    unittest.main()
