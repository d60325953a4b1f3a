"""The Python module against the command line: the same labels for the same
file and options, clear errors, labels independent of threads."""

import runpy
import json
import os
import subprocess
import sys
import threading

import numpy as np
import pytest

import caryndel

tifffile = pytest.importorskip("tifffile")


@pytest.fixture(scope="session")
def sample(build_dir, tmp_path_factory):
    """The README's sample stack, made as tools/run_sample.sh makes it."""
    synth = os.path.join(build_dir, "tools", "synth", "caryndel-synth")
    if not os.access(synth, os.X_OK):
        pytest.skip(f"{synth} is not built")
    base = str(tmp_path_factory.mktemp("sample") / "embryo")
    subprocess.run([synth, base, "--size", "256x256x40", "--nuclei", "24", "--seed", "7", "--xy", "0.4", "--z", "1.0"],
                   check=True, capture_output=True)
    return base + ".ics"


def segment_command(build_dir):
    path = os.path.join(build_dir, "cli", "caryndel-segment")
    if not os.access(path, os.X_OK):
        pytest.skip(f"{path} is not built")
    return path


def command_line_labels(build_dir, stack, out, *options):
    """The labelled TIFFs caryndel-segment writes for stack, by time point."""
    subprocess.run([segment_command(build_dir), stack, "-q", "-o", str(out), "-b", "L", "--write", "tif", *options],
                   check=True, capture_output=True)
    names = sorted(n for n in os.listdir(out) if n.endswith(".tif"))
    return [tifffile.imread(os.path.join(out, n)).astype(np.int32) for n in names]


def real_stack(data_dir, *parts):
    path = os.path.join(data_dir, *parts)
    if not os.path.exists(path):
        pytest.skip(f"{path} is not present")
    return path


@pytest.mark.parametrize("seeds", ["shape", "erosion"])
def test_labels_equal_the_command_lines(build_dir, sample, tmp_path, seeds):
    (expected,) = command_line_labels(build_dir, sample, tmp_path, "--seeds", seeds)
    volume, meta = caryndel.read(sample)
    labels = caryndel.segment(volume, meta["spacing"], seeds=seeds)
    assert labels.dtype == np.int32 and labels.shape == volume.shape
    assert labels.max() > 10
    np.testing.assert_array_equal(labels, expected)


@pytest.mark.parametrize("stack", [("nuclei", "Emb2_t501.ics"), ("tiff", "Emb2_t501.ome.tif")])
def test_labels_equal_the_command_lines_on_real_stacks(build_dir, data_dir, tmp_path, stack):
    path = real_stack(data_dir, *stack)
    (expected,) = command_line_labels(build_dir, path, tmp_path, "--nucleus-diameter", "8", "--delta-k-cd", "0.4")
    volume, meta = caryndel.read(path)
    labels = caryndel.segment(volume, meta["spacing"], nucleus_diameter=8, DeltakCD=0.4)
    np.testing.assert_array_equal(labels, expected)


def test_read_gives_the_samples_and_what_the_header_says(build_dir, sample):
    volume, meta = caryndel.read(sample)
    info = json.loads(subprocess.run([segment_command(build_dir), sample, "--info"], check=True,
                                     capture_output=True, text=True).stdout)
    assert volume.dtype == np.uint16
    assert volume.shape == (meta["depth"], meta["height"], meta["width"])
    assert (meta["width"], meta["height"], meta["depth"]) == (info["width"], info["height"], info["depth"])
    assert meta["spacing"] == (info["z_spacing"], info["xy_spacing"], info["xy_spacing"])
    # The samples as stored: the .ids holds them little-endian, plane after plane.
    raw = np.fromfile(os.path.splitext(sample)[0] + ".ids", dtype="<u2").reshape(volume.shape)
    np.testing.assert_array_equal(volume, raw)


def test_every_sample_type_is_stretched_as_the_readers_do():
    rng = np.random.default_rng(5)
    base = rng.integers(0, 200, size=(6, 40, 48))
    base[2:4, 10:20, 10:22] += 600  # one bright block
    spacing = (1.0, 0.5, 0.5)
    expected = caryndel.segment(base.astype(np.uint16), spacing, seeds="erosion", CellVolume=0)
    # The same values in another type, or shifted and scaled, stretch to the
    # same sections and give the same labels.
    for volume in (base.astype(np.float32), (base * 3 + 1000).astype(np.uint16),
                   np.asfortranarray(base.astype(np.uint16)), base.astype(">u2"), base.astype(">f4")):
        np.testing.assert_array_equal(caryndel.segment(volume, spacing, seeds="erosion", CellVolume=0), expected)


def test_threads_do_not_change_the_labels_and_calls_run_side_by_side(sample):
    volume, meta = caryndel.read(sample)
    one = caryndel.segment(volume, meta["spacing"], threads=1)
    np.testing.assert_array_equal(caryndel.segment(volume, meta["spacing"], threads=2), one)
    results = [None, None]

    def work(i):
        results[i] = caryndel.segment(volume, meta["spacing"])

    workers = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for r in results:
        np.testing.assert_array_equal(r, one)


def test_numpy_scalars_count_as_numbers(sample):
    # Values taken from numpy arrays (numpy.int64 from arange, numpy.float32
    # from a float32 array) are no int or float.
    volume, meta = caryndel.read(os.fsencode(sample))
    plain = caryndel.segment(volume, meta["spacing"], nucleus_diameter=8, MaxIterRG=30, DeltakCD=0.5, threads=1)
    scalars = caryndel.segment(volume, np.asarray(meta["spacing"]),
                               nucleus_diameter=np.int64(8), MaxIterRG=np.int64(30), DeltakCD=np.float32(0.5),
                               threads=np.int64(1))
    np.testing.assert_array_equal(scalars, plain)
    with pytest.raises(ValueError, match="give a number"):
        caryndel.segment(volume, meta["spacing"], MaxIterRG=np.bool_(True))


def test_calls_asking_for_different_thread_counts_run_side_by_side():
    # Changing OpenCV's thread count under a running call used to crash the process.
    volume = np.full((12, 48, 48), 20, np.uint8)
    volume[3:9, 10:22, 10:22] = 200
    volume[3:9, 26:40, 26:40] = 180
    expected = caryndel.segment(volume, (1.0, 0.5, 0.5), seeds="erosion")
    failures = []

    def work(i):
        for k in range(40):
            labels = caryndel.segment(volume, (1.0, 0.5, 0.5), seeds="erosion", threads=[1, 2, None][(i + k) % 3])
            if not np.array_equal(labels, expected):
                failures.append((i, k))

    workers = [threading.Thread(target=work, args=(i,)) for i in range(6)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    assert failures == []
    assert expected.max() >= 1


ERRORS = [
    ("2-D volume", dict(volume=np.zeros((4, 4), np.uint8)), ValueError, "volume[numpy.newaxis]"),
    ("4-D volume", dict(volume=np.zeros((1, 2, 4, 4), np.uint8)), ValueError, "3-D array (z, y, x), not 4-D"),
    ("int32 volume", dict(volume=np.zeros((2, 4, 4), np.int32)), ValueError, "int32"),
    ("float64 volume", dict(volume=np.zeros((2, 4, 4), np.float64)), ValueError, "uint8, uint16 or float32"),
    ("empty side", dict(volume=np.zeros((0, 4, 4), np.uint8)), ValueError, "1 to 1000000"),
    ("negative spacing", dict(spacing=(-1, 0.5, 0.5)), ValueError, "positive"),
    ("nan spacing", dict(spacing=(1, float("nan"))), ValueError, "positive"),
    ("y differs from x", dict(spacing=(1, 0.5, 0.4)), ValueError, "y and x differ"),
    ("one spacing", dict(spacing=(1,)), ValueError, "(z, y, x)"),
    ("unknown seeds", dict(seeds="watershed"), ValueError, "seeds"),
    ("unknown parameter", dict(DeltaKRG=0.2), ValueError, "unknown parameter DeltaKRG"),
    ("out of range", dict(DeltakRG=5), ValueError, "DeltakRG: 5 is outside"),
    ("not a number", dict(DeltakCD=float("nan")), ValueError, "DeltakCD"),
    ("text for a number", dict(MarkerK="0.5"), ValueError, "give a number"),
    ("fraction for a count", dict(MaxIterRG=2.5), ValueError, "whole number"),
    ("voxel size as parameter", dict(XYSpacing=0.5), ValueError, "spacing"),
    ("bad diameter", dict(nucleus_diameter="big"), ValueError, "nucleus_diameter"),
    ("zero threads", dict(threads=0), ValueError, "threads"),
]


@pytest.mark.parametrize("case", ERRORS, ids=[e[0] for e in ERRORS])
def test_bad_calls_raise_with_a_clear_message(case):
    _, change, error, text = case
    call = dict(volume=np.zeros((2, 8, 8), np.uint16), spacing=(1.0, 0.5, 0.5))
    call.update(change)
    volume, spacing = call.pop("volume"), call.pop("spacing")
    with pytest.raises(error, match=None) as raised:
        caryndel.segment(volume, spacing, **call)
    assert text in str(raised.value)


def test_files_that_cannot_be_read_raise_os_errors_naming_them(sample, tmp_path):
    missing = str(tmp_path / "none.ics")
    with pytest.raises(OSError, match="none.ics"):
        caryndel.read(missing)
    text = tmp_path / "text.tif"
    text.write_text("not a TIFF")
    with pytest.raises(OSError, match="text.tif"):
        caryndel.read(text)
    with pytest.raises(ValueError, match="time point 3 does not exist"):
        caryndel.read(sample, time_point=3)
    with pytest.raises(OSError, match="channel 2 does not exist"):
        caryndel.read(sample, channel=2)


def test_preview_is_the_command_lines_picture(build_dir, sample, tmp_path):
    volume, meta = caryndel.read(sample)
    labels = caryndel.segment(volume, meta["spacing"])
    picture = caryndel.preview(volume, labels, "embryo")
    assert picture.dtype == np.uint8 and picture.ndim == 3 and picture.shape[2] == 3
    # Outlines are the only coloured pixels, and there are some.
    coloured = (picture[..., 0] != picture[..., 1]) | (picture[..., 1] != picture[..., 2])
    assert coloured.sum() > 100
    with pytest.raises(ValueError, match="shape"):
        caryndel.preview(volume, labels[1:])


def test_the_dask_example_matches_the_command_line(build_dir, data_dir, source_dir, tmp_path):
    pytest.importorskip("dask")
    series = real_stack(data_dir, "nuclei", "Emb2_series.ics")
    example = runpy.run_path(os.path.join(source_dir, "python", "examples", "dask_series.py"))
    import dask

    lazy = example["segment_series"](series, threads=1)
    with dask.config.set(scheduler="threads", num_workers=2):
        labels = lazy.compute()
    expected = command_line_labels(build_dir, series, tmp_path)
    assert labels.shape[0] == len(expected) == 11
    for t, frame in enumerate(expected):
        np.testing.assert_array_equal(labels[t], frame, err_msg=f"time point {t + 1}")


def test_installs_into_a_virtual_environment(build_dir, source_dir, tmp_path):
    if not os.path.exists(os.path.join(os.path.dirname(sys.executable), "python3")):
        pytest.skip("no python3 beside this interpreter")
    env_dir = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(env_dir)],
                          capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip("python3 -m venv is not available (Debian: python3-venv)")
    python = str(env_dir / "bin" / "python3")
    subprocess.run([os.path.join(source_dir, "tools", "install_python.sh"), python, build_dir], check=True,
                   capture_output=True, cwd=source_dir)
    # Outside the build tree, from the environment alone.
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    out = subprocess.run([python, "-c", "import caryndel, numpy; print(caryndel.__file__); "
                                        "print(caryndel.segment(numpy.zeros((2, 8, 8), numpy.uint8), (1, 1), seeds='erosion').shape)"],
                         check=True, capture_output=True, text=True, cwd=str(tmp_path), env=env).stdout.split()
    assert out[0].startswith(str(env_dir))
    assert "".join(out[1:]) == "(2,8,8)"


def test_measure_matches_regionprops_and_the_table(build_dir, sample, tmp_path):
    measure = pytest.importorskip("skimage.measure")
    volume, meta = caryndel.read(sample)
    labels = caryndel.segment(volume, meta["spacing"])
    columns = caryndel.measure(labels, volume, meta["spacing"])
    columns = {k: np.asarray(columns[k]) for k in columns}  # a DataFrame or a dict
    props = measure.regionprops(labels, intensity_image=volume)
    assert list(columns["label"]) == [p.label for p in props]
    for i, p in enumerate(props):
        z, y, x = p.centroid
        assert abs(columns["true_centroid_x"][i] - x) < 1e-6 and abs(columns["true_centroid_z"][i] - z) < 1e-6
        assert columns["voxels"][i] == p.area
        assert abs(columns["ch1_mean"][i] - p.mean_intensity) < 1e-6 * p.mean_intensity
    dz, dy, _ = meta["spacing"]
    np.testing.assert_allclose(columns["volume_um3"], columns["voxels"] * dz * dy * dy)
    assert np.all(columns["sphericity"] > 0.5) and np.all(columns["sphericity"] <= 1.05)

    # The same numbers as caryndel-table's for the command line's results.
    out = tmp_path / "out"
    subprocess.run([segment_command(build_dir), sample, "-q", "-o", str(out)], check=True, capture_output=True)
    table = tmp_path / "nuclei.csv"
    subprocess.run([os.path.join(build_dir, "cli", "caryndel-table"), str(out), "-o", str(table)], check=True,
                   capture_output=True)
    import csv
    with open(table) as f:
        rows = list(csv.DictReader(f))
    assert [int(r["label"]) for r in rows] == list(columns["label"])
    for name in ("true_centroid_y_um", "surface_area_um2", "axis_major_um", "nearest_centroid_distance_um"):
        np.testing.assert_allclose([float(r[name]) for r in rows], columns[name], atol=2e-6, err_msg=name)


@pytest.mark.parametrize("bad, message", [(1.5, "holds 1.5"), (np.nan, "holds nan"), (2**33, "holds 8589934592")])
def test_labels_that_no_label_volume_holds_are_refused_not_cut_to_fit(bad, message):
    labels = np.zeros((2, 8, 8), np.float64 if isinstance(bad, float) else np.int64)
    labels[1, 2:4, 2:4] = 1
    labels[0, 5:7, 5:7] = bad
    volume = np.ones((2, 8, 8), np.uint16)
    for call in (lambda: caryndel.measure(labels, volume, (1, 1), surfaces=False),
                 lambda: caryndel.preview(volume, labels)):
        with pytest.raises(ValueError, match=message):
            call()


def test_measure_of_no_nucleus_has_every_column():
    volume = np.ones((2, 8, 8), np.uint16)
    labels = np.zeros((2, 8, 8), np.int32)
    empty = caryndel.measure(labels, volume, (1, 1))
    labels[1, 2:4, 2:4] = 1
    one = caryndel.measure(labels, volume, (1, 1))
    assert list(empty.keys()) == list(one.keys()) and len(empty["volume_um3"]) == 0


def test_measure_refuses_volumes_of_another_shape(sample):
    labels = np.zeros((2, 8, 8), np.int32)
    labels[1, 2:4, 2:4] = 1
    with pytest.raises(ValueError, match="shape"):
        caryndel.measure(labels, np.zeros((2, 8, 9), np.uint16), (1, 1))
    with pytest.raises(ValueError, match="3-D"):
        caryndel.measure(labels[0], None, (1, 1))
    columns = caryndel.measure(labels, [np.ones((2, 8, 8), np.uint8), np.zeros((2, 8, 8), np.float32)], (1, 1),
                               surfaces=False)
    assert list(columns["ch2_integrated"]) == [0.0] and list(columns["ch1_integrated"]) == [4.0]
    with pytest.raises(ValueError, match="intensity: samples of type float64 cannot be measured"):
        caryndel.measure(labels, np.ones((2, 8, 8)), (1, 1))
    big_endian = caryndel.measure(labels, np.full((2, 8, 8), 3, ">u2"), (1, 1), surfaces=False)
    assert list(big_endian["ch1_integrated"]) == [12.0]
    assert np.isnan(columns["nearest_centroid_distance_um"][0])


@pytest.mark.parametrize("seeds", ["shape", "erosion"])
def test_written_results_equal_the_command_lines_files(build_dir, sample, tmp_path, seeds):
    cli = tmp_path / "cli"
    subprocess.run([segment_command(build_dir), sample, "-q", "-o", str(cli), "--seeds", seeds, "--preview",
                    "--write", "csv,mip,ics,roi,sgpj,tif"], check=True, capture_output=True)
    volume, meta = caryndel.read(sample)
    labels, diameter = caryndel.segment(volume, meta["spacing"], seeds=seeds, return_diameter=True)
    assert (diameter is None) == (seeds == "erosion")
    out = tmp_path / "py"
    out.mkdir()
    written = caryndel.write_results(labels, volume, meta["spacing"], out, "Lembryo", seeds=seeds,
                                     estimated_diameter=diameter, source_file=sample, preview=True,
                                     # the list, or the text the command line takes
                                     write=["csv", "mip", "ics", "roi", "sgpj", "tif"] if seeds == "shape"
                                     else "csv,mip,ics,roi,sgpj,tif")
    names = sorted(os.path.basename(p) for p in written)
    assert names == sorted(n for n in os.listdir(cli) if not n.endswith("_run.json"))
    for name in names:
        assert (out / name).read_bytes() == (cli / name).read_bytes(), name
    with pytest.raises(ValueError, match="sgpj"):
        caryndel.write_results(labels, volume, meta["spacing"], out, "L", write=["sgpj"])
    with pytest.raises(OSError, match="not written"):
        caryndel.write_results(labels, volume, meta["spacing"], tmp_path / "absent", "L")
