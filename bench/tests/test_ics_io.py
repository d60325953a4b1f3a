"""ICS v1 reader and label writer of the benchmark.

Run: /usr/bin/python3 -m unittest discover -s bench/tests
(the interpreter needs numpy). The round trip through caryndel-score runs
when CARYNDEL_BUILD_DIR (default <project>/build) holds the tool."""

import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, BENCH)
import ics_io  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.dirname(BENCH)), "shared", "data")


def header(*lines, sep="\t"):
    return "\t\n" + "".join(sep.join(fields) + "\n" for fields in lines)


BASE_LINES = [
    ("ics_version", "1.0"),
    ("filename", "x"),
    ("layout", "parameters", "5"),
    ("layout", "order", "bits", "x", "y", "z", "t"),
    ("layout", "sizes", "16", "3", "2", "2", "2"),
    ("representation", "format", "integer"),
    ("representation", "sign", "unsigned"),
    ("representation", "compression", "uncompressed"),
    ("representation", "byte_order", "1", "2"),
    ("parameter", "scale", "1.0", "0.5", "0.5", "2.0", "1.0"),
]


class IcsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def pair(self, lines, data, name="s", trailing_tab=False):
        path = os.path.join(self.dir, name + ".ics")
        text = header(*lines)
        if trailing_tab:
            text = text.replace("\n", "\t\n").replace("\t\t\n", "\t\n", 1)
        with open(path, "w", newline="") as f:
            f.write(text)
        if data is not None:
            with open(os.path.join(self.dir, name + ".ids"), "wb") as f:
                f.write(data)
        return path

    def test_reads_the_chosen_time_point_in_z_y_x_order(self):
        samples = np.arange(24, dtype="<u2")  # x fastest, then y, z, t
        for trailing in (False, True):
            path = self.pair(BASE_LINES, samples.tobytes(), trailing_tab=trailing)
            volume, spacing = ics_io.read_volume(path, time_point=2)
            self.assertEqual(spacing, (2.0, 0.5, 0.5))
            self.assertEqual(volume.shape, (2, 2, 3))
            self.assertEqual(volume.dtype, np.uint16)
            # t=2, z=1, y=0, x=2 is sample 12 + 6 + 0 + 2
            self.assertEqual(volume[1, 0, 2], 20)
            np.testing.assert_array_equal(volume.ravel(), samples[12:])

    def test_refuses_what_it_cannot_read(self):
        ok = np.zeros(24, "<u2").tobytes()
        cases = {
            "big-endian": ([l if l[1] != "byte_order" else ("representation", "byte_order", "2", "1")
                            for l in BASE_LINES], ok, "big-endian"),
            "compressed": ([l if l[1] != "compression" else ("representation", "compression", "gzip")
                            for l in BASE_LINES], ok, "compressed"),
            "int32": ([l if l[1] != "sizes" else ("layout", "sizes", "32", "3", "2", "2", "2")
                       for l in BASE_LINES], ok * 2, "not supported"),
            "version 2": ([("ics_version", "2.0")] + BASE_LINES[1:], ok, "version 2.0"),
            "short data": (BASE_LINES, ok[:-2], "bytes"),
            "no data file": (BASE_LINES, None, "does not exist"),
        }
        for name, (lines, data, message) in cases.items():
            with self.subTest(name):
                path = self.pair(lines, data, name=name.replace(" ", "_"))
                with self.assertRaises(ics_io.IcsError) as caught:
                    ics_io.read_volume(path)
                self.assertIn(message, str(caught.exception))
                self.assertIn(name.replace(" ", "_"), str(caught.exception))
        path = self.pair(BASE_LINES, ok, name="t")
        with self.assertRaisesRegex(ics_io.IcsError, "time point 3 does not exist"):
            ics_io.read_volume(path, time_point=3)

    def test_written_labels_read_back_in_both_types(self):
        rng = np.random.default_rng(1)
        for top, dtype in ((65535, np.uint16), (70000, np.float32)):
            with self.subTest(dtype=dtype.__name__):
                labels = rng.integers(0, top + 1, size=(3, 4, 5))
                labels[0, 0, 0] = top
                path = os.path.join(self.dir, f"l{top}.ics")
                ics_io.write_labels(path, labels, (1.5, 0.25, 0.25))
                back, spacing = ics_io.read_volume(path)
                self.assertEqual(back.dtype, dtype)
                np.testing.assert_array_equal(back, labels)
                self.assertEqual(spacing, (1.5, 0.25, 0.25))
        with self.assertRaises(ics_io.IcsError):
            ics_io.write_labels(os.path.join(self.dir, "neg.ics"), -np.ones((1, 1, 1), int), (1, 1, 1))

    def test_caryndel_score_reads_written_labels(self):
        build = os.environ.get("CARYNDEL_BUILD_DIR", os.path.join(os.path.dirname(BENCH), "build"))
        tool = os.path.join(build, "tools", "caryndel-score")
        if not os.access(tool, os.X_OK):
            self.skipTest(f"{tool} absent")
        truth = np.zeros((4, 6, 8), dtype=np.int64)
        truth[:, :3, :4] = 1
        truth[:, 3:, 4:] = 2
        lost = truth.copy()
        lost[:, 3:, 4:] = 0  # object 2 lost
        merged = truth.copy()
        merged[:, :, :] = np.where(truth > 0, 1, 0)  # one object over both
        split = truth.copy()
        split[:2][truth[:2] == 1] = 3  # object 1 cut in two halves
        paths = [os.path.join(self.dir, n) for n in ("truth.ics", "predicted.ics")]
        ics_io.write_labels(paths[0], truth, (1, 1, 1))
        for predicted, line in ((lost, "2,1,1,1.0000,0.5000,0.6667,1.0000,0,0"),
                                (merged, "2,1,0,0.0000,0.0000,0.0000,0.0000,1,0"),
                                (split, "2,3,1,0.3333,0.5000,0.4000,1.0000,0,1")):
            with self.subTest(line):
                ics_io.write_labels(paths[1], predicted, (1, 1, 1))
                out = subprocess.run([tool] + paths, capture_output=True, text=True, check=True)
                self.assertEqual(out.stdout.splitlines(),
                                 ["truth,predicted,matches,precision,recall,f1,mean_iou,merged,split", line])

    def test_reads_the_real_series(self):
        path = os.path.join(DATA, "nuclei", "Emb2_series_gt.ics")
        if not os.path.exists(path):
            self.skipTest(f"{path} absent")
        last, spacing = ics_io.read_volume(path, time_point=11)
        first, _ = ics_io.read_volume(path, time_point=1)
        self.assertEqual(last.shape, (51, 116, 113))
        self.assertEqual(spacing, (1.75, 0.8, 0.8))
        self.assertEqual(len(np.unique(first)) - 1, 2)
        self.assertEqual(len(np.unique(last)) - 1, 30)


if __name__ == "__main__":
    unittest.main()
