"""Parsing in the benchmark driver: sizes, time points, stage times from
caryndel-segment's progress lines.

Run: python3 -m unittest discover -s bench/tests"""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import run_bench  # noqa: E402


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


if __name__ == "__main__":
    unittest.main()
