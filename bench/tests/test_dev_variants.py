"""The development set's variants of dev_variants.py.

Run: /usr/bin/python3 -m unittest discover -s bench/tests"""

import os
import sys
import unittest

import numpy as np

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, BENCH)
import dev_variants  # noqa: E402


class VariantTest(unittest.TestCase):
    def setUp(self):
        rng = np.random.default_rng(3)
        self.volume = 100 + rng.integers(0, 20, size=(7, 9, 11)).astype(np.float64)
        self.volume[2:5, 3:6, 3:6] += 400
        self.truth = np.zeros((7, 9, 11), np.uint8)
        self.truth[2:5, 3:6, 3:6] = 4
        self.truth[0, 0, 0] = 9  # only in the first section
        self.spacing = (1.75, 0.8, 0.8)

    def variant(self, name):
        return dev_variants.transform(name, self.volume, self.truth, self.spacing)

    def test_subsampling_keeps_every_kth_section_and_dense_labels(self):
        v, t, s = self.variant("z3")
        np.testing.assert_array_equal(v, self.volume[::3])
        self.assertEqual(s, (5.25, 0.8, 0.8))
        self.assertEqual(sorted(np.unique(t)), [0, 1, 2])  # 9 and 4 in order of value

    def test_binning_averages_two_by_two_pixels(self):
        v, t, s = self.variant("binned")
        self.assertEqual(v.shape, (7, 4, 5))
        self.assertAlmostEqual(v[3, 1, 2], self.volume[3, 2:4, 4:6].mean())
        self.assertEqual(s, (1.75, 1.6, 1.6))
        self.assertEqual(t.shape, v.shape)

    def test_intensity_variants_scale_the_signal_above_the_offset(self):
        offset = np.percentile(self.volume, 1)
        v, t, s = self.variant("attenuated")
        np.testing.assert_allclose(v[0], self.volume[0])
        np.testing.assert_allclose(v[-1] - offset, (self.volume[-1] - offset) * np.exp(-1.5))
        v, _, _ = self.variant("vignetted")
        self.assertAlmostEqual(v[0, 0, 0] - offset, 0.4 * (self.volume[0, 0, 0] - offset))
        self.assertAlmostEqual(v[1, 4, 5], self.volume[1, 4, 5])  # the centre keeps its value
        v, _, _ = self.variant("background")
        self.assertEqual(v.min(), 0.0)
        self.assertGreater((v == 0).mean(), 0.5)
        self.assertTrue(np.all(v[2:5, 3:6, 3:6] > 300))
        np.testing.assert_array_equal(t, self.truth)

    def test_borders_of_zero_pad_volume_and_truth_alike(self):
        v, t, _ = self.variant("shifted")
        self.assertEqual(v.shape, t.shape)
        self.assertEqual(v.shape[1:], (9 + 9 // 12, 11 + 11 // 12))
        v, t, _ = self.variant("canvas")
        self.assertEqual(v.shape, (7, 9 + 2 * 3, 11 + 2 * 3))
        self.assertEqual(v[:, :3].max(), 0.0)
        np.testing.assert_array_equal(t[:, 3:12, 3:14], self.truth)


if __name__ == "__main__":
    unittest.main()
