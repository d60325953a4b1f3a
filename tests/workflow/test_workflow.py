#!/usr/bin/env python3
"""The tidy table and the Snakemake workflow, end to end.

    test_workflow.py BIN_DIR SOURCE_DIR DATA_DIR [unittest arguments]

BIN_DIR holds caryndel-segment, caryndel-table and caryndel-track, SOURCE_DIR is the project
root (its workflow/), DATA_DIR the shared data. Workflow cases are skipped
where snakemake or the real series is absent.
"""
import csv
import hashlib
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

BIN_DIR, SOURCE_DIR, DATA_DIR = (os.path.abspath(a) for a in sys.argv[1:4])
SEGMENT = os.path.join(BIN_DIR, "cli", "caryndel-segment")
TABLE = os.path.join(BIN_DIR, "cli", "caryndel-table")
TRACK = os.path.join(BIN_DIR, "cli", "caryndel-track")
SYNTH = os.path.join(BIN_DIR, "tools", "synth", "caryndel-synth")
SNAKEFILE = os.path.join(SOURCE_DIR, "workflow", "Snakefile")
PROFILE = os.path.join(SOURCE_DIR, "workflow", "profiles", "slurm")
EMB2 = os.path.join(DATA_DIR, "nuclei", "Emb2_series.ics")
SNAKEMAKE = shutil.which("snakemake")
EMB2_TIME_POINTS = list(range(1, 12))  # the whole series


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise AssertionError(f"{command} failed ({result.returncode}):\n{result.stdout}\n{result.stderr}")
    return result


def statistics_rows(path):
    """The pixel sizes and object rows of a per-time-point statistics file."""
    with open(path, newline="") as f:
        lines = list(csv.reader(f))
    sizes = {row[0]: float(row[2]) for row in lines if len(row) == 3 and row[0].startswith("Pixel Size")}
    start = next(i for i, row in enumerate(lines) if row and row[0] == "3D id") + 1
    return sizes["Pixel Size (xy)"], sizes["Pixel Size (z)"], [row for row in lines[start:] if row]


def check_table(test, table_path, folders):
    """Every row of the table against the statistics files the records in
    folders list; returns the number of rows."""
    with open(table_path, newline="") as f:
        rows = list(csv.DictReader(f))
    test.assertEqual(list(rows[0].keys())[:19] if rows else [], [
        "stack", "time_point", "label", "min_x", "min_y", "min_z", "max_x", "max_y", "max_z", "centroid_x",
        "centroid_y", "centroid_z", "centroid_x_um", "centroid_y_um", "centroid_z_um", "voxels", "volume_um3",
        "mean_intensity", "sd_intensity"])
    expected = []
    for folder in folders:
        for name in sorted(os.listdir(folder)):
            if not name.endswith("_run.json"):
                continue
            with open(os.path.join(folder, name)) as f:
                record = json.load(f)
            stack = os.path.splitext(os.path.basename(record["input"]["path"]))[0]
            for entry in record["results"]:
                csv_name = next(n for n in entry["files"] if n.endswith(".csv"))
                xy, z, objects = statistics_rows(os.path.join(folder, csv_name))
                test.assertEqual(len(objects), entry["nuclei"])
                for o in objects:
                    expected.append((stack, entry["time_point"], xy, z, o))
    expected.sort(key=lambda e: (e[0], e[1], int(e[4][0])))
    test.assertEqual(len(rows), len(expected))
    for row, (stack, t, xy, z, o) in zip(rows, expected):
        test.assertEqual((row["stack"], int(row["time_point"]), int(row["label"])), (stack, t, int(o[0])))
        for column, index in (("min_x", 1), ("min_y", 2), ("min_z", 3), ("max_x", 4), ("max_y", 5), ("max_z", 6),
                              ("centroid_x", 8), ("centroid_y", 9), ("centroid_z", 10), ("voxels", 11)):
            test.assertEqual(int(row[column]), int(o[index]), column)
        for column, index in (("mean_intensity", 12), ("sd_intensity", 13), ("volume_um3", 14)):
            test.assertEqual(float(row[column]), float(o[index]), column)
        for column, index, spacing in (("centroid_x_um", 8, xy), ("centroid_y_um", 9, xy), ("centroid_z_um", 10, z)):
            test.assertAlmostEqual(float(row[column]), int(o[index]) * spacing, places=5, msg=column)
    return len(rows)


def result_files(folder):
    """The per-time-point result files in folder (not the run records)."""
    return sorted(n for n in os.listdir(folder) if not n.endswith("_run.json"))


class Scratch(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="caryndel-workflow-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def synth(self, name, seed, time_points=2):
        """A synthetic series (two time points unless told), stacks/NAME.ics
        (its ground truth elsewhere, so that stacks/*.ics finds the stacks
        alone)."""
        os.makedirs(self.path("stacks"), exist_ok=True)
        os.makedirs(self.path("truth"), exist_ok=True)
        run([SYNTH, self.path("truth", name), "--size", "48x44x10", "--nuclei", "4", "--timepoints",
             str(time_points), "--seed", str(seed)])
        for extension in (".ics", ".ids"):
            os.replace(self.path("truth", name + extension), self.path("stacks", name + extension))
        return self.path("stacks", name + ".ics")


class TidyTable(Scratch):
    def test_table_over_two_stacks_and_variants(self):
        a, b = self.synth("alpha", 3), self.synth("beta", 4)
        run([SEGMENT, a, "-q", "-o", self.path("a")])
        run([SEGMENT, b, "-q", "--batch-compatible", "-o", self.path("b")])
        # A statistics file no record lists is left out, with a warning.
        shutil.copy(self.path("a", "Lalpha_t001.csv"), self.path("a", "Lstray_t001.csv"))
        result = run([TABLE, "-o", self.path("table.csv"), self.path("a"), self.path("b")])
        self.assertIn("Lstray_t001.csv is listed by no run record", result.stderr)
        rows = check_table(self, self.path("table.csv"), [self.path("a"), self.path("b")])
        self.assertGreater(rows, 4)
        # Standard output and a record given by name give the same table.
        out = run([TABLE, self.path("a", "Lalpha_run.json"), self.path("b")]).stdout
        with open(self.path("table.csv")) as f:
            self.assertEqual(out, f.read())

    def test_runs_kept_apart_in_a_folder_tree(self):
        """Two runs of one stack in subfolders: found below the folder given,
        told apart by their run columns; measurements filled from the
        labelled volumes and both channels; a summary row per time point."""
        a = self.synth("alpha", 3)
        run([SYNTH, self.path("two"), "--size", "48x44x10", "--nuclei", "4", "--channels", "2", "--seed", "9"])
        run([SEGMENT, a, "-q", "-o", self.path("tree", "erosion"), "--seeds", "erosion"])
        run([SEGMENT, self.path("two.ics"), "-q", "-o", self.path("tree", "deeper", "shape")])
        # A hidden folder (the workflow's jobs at work) is not looked into.
        run([SEGMENT, a, "-q", "-t", "1", "-o", self.path("tree", ".jobs", "x")])
        result = run([TABLE, self.path("tree"), "-o", self.path("table.csv"), "--summary",
                      self.path("summary.csv")])
        with open(self.path("table.csv"), newline="") as f:
            rows = list(csv.DictReader(f))
        self.assertEqual({r["folder"] for r in rows},
                         {self.path("tree", "erosion"), self.path("tree", "deeper", "shape")})
        self.assertEqual({(r["stack"], r["seed_method"]) for r in rows}, {("alpha", "erosion"), ("two", "shape")})
        self.assertEqual(len({r["run_id"] for r in rows}), 2)
        for r in rows:
            self.assertTrue(r["input_file"].endswith(r["stack"] + ".ics"))
            self.assertNotEqual(r["surface_area_um2"], "")
            self.assertGreater(float(r["sphericity"]), 0.3)
            self.assertLessEqual(float(r["axis_minor_um"]), float(r["axis_middle_um"]))
            self.assertLessEqual(float(r["axis_middle_um"]), float(r["axis_major_um"]))
            self.assertLessEqual(abs(float(r["true_centroid_x"]) - float(r["centroid_x"])),
                                 (int(r["max_x"]) - int(r["min_x"])) / 2 + 1)
            self.assertEqual(r["ch2_mean"] == "", r["stack"] == "alpha")
            self.assertAlmostEqual(float(r["ch1_integrated"]), float(r["ch1_mean"]) * int(r["voxels"]),
                                   delta=1e-3 * float(r["ch1_integrated"]) + 1e-3)
        with open(self.path("summary.csv"), newline="") as f:
            summary = list(csv.DictReader(f))
        self.assertEqual([(s["stack"], int(s["time_point"])) for s in summary],
                         [("alpha", 1), ("alpha", 2), ("two", 1)])
        for s in summary:
            mine = [r for r in rows if (r["stack"], r["time_point"]) == (s["stack"], s["time_point"])]
            self.assertEqual(int(s["nuclei"]), len(mine))
            self.assertAlmostEqual(float(s["total_volume_um3"]), sum(float(r["volume_um3"]) for r in mine), 3)
        self.assertEqual(summary[-1]["nucleus_diameter_origin"], "estimated")
        self.assertGreater(float(summary[-1]["nucleus_diameter_um"]), 1)
        self.assertEqual((summary[0]["nucleus_diameter_um"], summary[0]["seed_method"]), ("", "erosion"))
        self.assertNotIn("warning", result.stderr)
        # Without the mesh: its three columns empty, every other cell the same.
        plain = list(csv.DictReader(run([TABLE, self.path("tree"), "--no-surface"]).stdout.splitlines()))
        mesh = ("surface_area_um2", "sphericity", "solidity")
        self.assertEqual([{k: v for k, v in r.items() if k not in mesh} for r in plain],
                         [{k: v for k, v in r.items() if k not in mesh} for r in rows])
        self.assertEqual({r[k] for r in plain for k in mesh}, {""})
        # The same table with one thread.
        one = run([TABLE, self.path("tree")], env=dict(os.environ, OPENCV_FOR_THREADS_NUM="1")).stdout
        with open(self.path("table.csv")) as f:
            self.assertEqual(one, f.read())

        # A second run into one of the folders, of one time point only: the
        # folder now holds the sets of two runs.
        run([SEGMENT, a, "-q", "-o", self.path("tree", "erosion"), "--seeds", "erosion", "--time-points", "2",
             "--base-name", "Lalpha_again"])
        result = run([TABLE, self.path("tree"), "-o", self.path("table.csv")])
        self.assertIn("holds the results of 2 runs", result.stderr)

    def test_fails_without_a_nucleus_row(self):
        """Records whose statistics files hold no nucleus give no table and exit 1."""
        run([SEGMENT, self.synth("alpha", 3, time_points=1), "-q", "-o", self.path("out")])
        statistics = self.path("out", "Lalpha_t001.csv")
        with open(statistics) as f:
            lines = f.read().splitlines(keepends=True)
        header = next(i for i, line in enumerate(lines) if line.startswith("3D id"))
        with open(statistics, "w") as f:
            f.writelines(lines[:header + 1])
        record_path = self.path("out", "Lalpha_run.json")
        with open(record_path) as f:
            record = json.load(f)
        with open(statistics, "rb") as f:
            record["results"][0]["statistics_sha256"] = hashlib.sha256(f.read()).hexdigest()
        with open(record_path, "w") as f:
            json.dump(record, f)
        result = subprocess.run([TABLE, self.path("out"), "-o", self.path("table.csv")], capture_output=True,
                                text=True)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("hold no nucleus", result.stderr)
        self.assertFalse(os.path.exists(self.path("table.csv")))

    def test_bad_labelled_volume_or_missing_input(self):
        """A labelled volume that holds no labels fails the table naming the file;
        an input that is gone leaves the intensities empty, with a warning."""
        stack = self.synth("alpha", 3, time_points=1)
        run([SEGMENT, stack, "-q", "-o", self.path("out")])
        os.replace(self.path("stacks", "alpha.ids"), self.path("alpha.ids"))
        result = run([TABLE, self.path("out")])
        self.assertIn("the intensity columns of", result.stderr)
        rows = list(csv.DictReader(result.stdout.splitlines()))
        self.assertTrue(rows and all(r["ch1_mean"] == "" and r["true_centroid_x"] != "" for r in rows))
        with open(self.path("out", "Lalpha_t001.ids"), "r+b") as f:
            f.seek(4 * 5)
            f.write(struct.pack("<f", 2.5))
        result = subprocess.run([TABLE, self.path("out")], capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn(self.path("out", "Lalpha_t001.ics") + ": not a labelled volume", result.stderr)

    def test_refuses_a_folder_without_records(self):
        os.makedirs(self.path("empty"))
        result = subprocess.run([TABLE, self.path("empty")], capture_output=True, text=True)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no run records", result.stderr)
        self.assertFalse(os.path.exists(self.path("table.csv")))


@unittest.skipIf(SNAKEMAKE is None, "snakemake is not installed")
class Workflow(Scratch):
    def config(self, **settings):
        settings.setdefault("bin_dir", os.path.join(BIN_DIR, "cli"))
        settings.setdefault("out_dir", self.path("results"))
        path = self.path("config.json")
        with open(path, "w") as f:
            json.dump(settings, f)
        return path

    def snakemake(self, config, *options):
        return run([SNAKEMAKE, "-s", SNAKEFILE, "--configfile", config, "--directory", self.dir, *options])

    @unittest.skipUnless(os.path.exists(EMB2), "the real series is absent")
    def test_series_matches_one_run_and_the_table_has_every_nucleus(self):
        config = self.config(inputs=[EMB2], parameters={"MaxIterRG": 40}, extra_options=["--cell-volume", "1"])
        self.snakemake(config, "--cores", "2")
        results = self.path("results", "Emb2_series")

        one = self.path("one")
        run([SEGMENT, EMB2, "-q", "--max-iter-rg", "40", "--cell-volume", "1", "-o", one])
        names = result_files(one)
        self.assertEqual(len(names), 6 * len(EMB2_TIME_POINTS))
        self.assertEqual(result_files(results), names)
        for name in names:
            with open(os.path.join(one, name), "rb") as a, open(os.path.join(results, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        records = sorted(n for n in os.listdir(results) if n.endswith("_run.json"))
        self.assertEqual(records, [f"LEmb2_series_t{t:03d}_run.json" for t in EMB2_TIME_POINTS])
        with open(os.path.join(results, records[0])) as f:
            record = json.load(f)
        self.assertEqual(record["parameters"]["MaxIterRG"], {"value": 40, "origin": "file"})
        self.assertEqual(record["parameters"]["CellVolume"], {"value": 1, "origin": "option"})
        # The stack was hashed once, by its own job; the records carry its digests.
        digests = self.path("results", ".digests", "Emb2_series.json")
        self.assertEqual(os.listdir(self.path("results", ".digests")), ["Emb2_series.json"])
        for f in record["input"]["files"]:
            with open(f["path"], "rb") as data:
                self.assertEqual(f["sha256"], hashlib.sha256(data.read()).hexdigest(), f["path"])
            self.assertEqual(f["sha256_from"], digests)

        with open(os.path.join(one, "LEmb2_series_run.json")) as f:
            nuclei = sum(e["nuclei"] for e in json.load(f)["results"])
        self.assertEqual(check_table(self, self.path("results", "nuclei.csv"), [results]), nuclei)
        with open(self.path("results", "summary.csv"), newline="") as f:
            summary = list(csv.DictReader(f))
        self.assertEqual([int(r["time_point"]) for r in summary], EMB2_TIME_POINTS)
        self.assertEqual(sum(int(r["nuclei"]) for r in summary), nuclei)
        with open(self.path("results", "time_points.csv"), newline="") as f:
            per_time_point = list(csv.DictReader(f))
        self.assertEqual([int(r["time_point"]) for r in per_time_point], EMB2_TIME_POINTS)
        self.assertEqual([int(r["nuclei"]) for r in per_time_point], [int(r["nuclei"]) for r in summary])
        self.assertFalse(os.path.exists(self.path("results", ".jobs")) and os.listdir(self.path("results", ".jobs")))

        # Done is done: a second run has nothing to do.
        again = self.snakemake(config, "--cores", "2")
        self.assertIn("Nothing to be done", again.stdout + again.stderr)

    def test_several_stacks_by_glob(self):
        self.synth("one", 5)
        self.synth("two", 6)
        config = self.config(inputs=self.path("stacks", "*.ics"), time_points="2", preview=True)
        self.snakemake(config, "--cores", "2")
        folders = [self.path("results", "one"), self.path("results", "two")]
        rows = check_table(self, self.path("results", "nuclei.csv"), folders)
        self.assertGreater(rows, 0)
        self.assertEqual(sorted(os.listdir(folders[0])), sorted(
            ["Lone_t002.csv", "Lone_MIPt002.cont", "Lone_t002.ics", "Lone_t002.ids", "Lone_ROIt002.cont",
             "Lone_T002_MS.sgpj", "Lone_t002_preview.png", "Lone_t002_run.json"]))
        with open(self.path("results", "summary.csv"), newline="") as f:
            summary = list(csv.DictReader(f))
        self.assertEqual([(r["stack"], r["time_point"]) for r in summary], [("one", "2"), ("two", "2")])

    def test_track_step_links_each_stack_as_caryndel_track_does(self):
        self.synth("one", 5, time_points=3)
        self.synth("two", 6, time_points=3)
        self.snakemake(self.config(inputs=self.path("stacks", "*.ics"), track=True), "--cores", "2")
        for stack in ("one", "two"):
            tracks = self.path("results", stack, "tracks")
            self.assertEqual(sorted(os.listdir(tracks)), ["lineage.png", "mask000.tif", "mask001.tif",
                                                          "mask002.tif", "res_track.txt", "tracks.csv"])
            alone = self.path("alone", stack)
            run([TRACK, self.path("results", stack), "-o", alone])
            for name in os.listdir(tracks):
                with open(os.path.join(tracks, name), "rb") as a, open(os.path.join(alone, name), "rb") as b:
                    self.assertEqual(a.read(), b.read(), name)

    def test_killed_job_leaves_nothing_that_is_picked_up(self):
        stack = self.synth("embryo", 7)
        # A segmenter that writes part of its results and then hangs on time
        # point 2, until the whole run is killed.
        fake = self.path("fake-bin")
        os.makedirs(fake)
        os.symlink(TABLE, os.path.join(fake, "caryndel-table"))
        with open(os.path.join(fake, "caryndel-segment"), "w") as f:
            f.write(f"""#!/bin/sh
case " $* " in
  *" --time-points 2 "*)
    out=$(echo "$@" | sed 's/.*--out-dir \\([^ ]*\\).*/\\1/')
    echo partial > "$out/Lembryo_t002.csv"
    touch {self.path('hanging')}
    sleep 600 ;;
esac
exec {SEGMENT} "$@"
""")
        os.chmod(os.path.join(fake, "caryndel-segment"), 0o755)
        config = self.config(inputs=[stack], bin_dir=fake)
        process = subprocess.Popen([SNAKEMAKE, "-s", SNAKEFILE, "--configfile", config, "--directory", self.dir,
                                    "--cores", "1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)
        try:
            deadline = time.time() + 120
            while not os.path.exists(self.path("hanging")) and time.time() < deadline and process.poll() is None:
                time.sleep(0.1)
            self.assertTrue(os.path.exists(self.path("hanging")), "the hanging job never started")
        finally:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        results = self.path("results", "embryo")
        self.assertFalse(os.path.exists(os.path.join(results, "Lembryo_t002.csv")))
        self.assertFalse(os.path.exists(os.path.join(results, "Lembryo_t002_run.json")))
        self.assertFalse(os.path.exists(self.path("results", "nuclei.csv")))

        # Resumed with the real segmenter: the killed job is made again.
        config = self.config(inputs=[stack])
        self.snakemake(config, "--unlock")
        self.snakemake(config, "--cores", "1", "--rerun-incomplete")
        self.assertTrue(os.path.exists(os.path.join(results, "Lembryo_t002_run.json")))
        one = self.path("one")
        run([SEGMENT, stack, "-q", "-o", one])
        self.assertEqual(result_files(results), result_files(one))
        for name in result_files(one):
            with open(os.path.join(one, name), "rb") as a, open(os.path.join(results, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        check_table(self, self.path("results", "nuclei.csv"), [results])

    def test_slurm_profile_gives_every_job_its_resources(self):
        self.synth("one", 5, time_points=1)
        self.synth("two", 6)
        config = self.config(inputs=self.path("stacks", "*.ics"), threads=2, memory_fixed_mb=100)
        memory = 100 + -(-48 * 44 * 10 * 16 // 1000000)

        # A dry run plans every job with its memory and time.
        out = run([SNAKEMAKE, "-n", "-s", SNAKEFILE, "--configfile", config, "--directory", self.dir,
                   "--profile", PROFILE], cwd=self.dir).stdout
        blocks = [b for b in out.split("\n\n") if "rule segment:" in b]
        self.assertEqual(len(blocks), 3, out)
        for block in blocks:
            resources = next(line for line in block.splitlines() if "resources:" in line)
            self.assertIn(f"mem_mb={memory},", resources)
            self.assertIn("runtime=60", resources)

        # Submitted through a stand-in for SLURM (sbatch runs the job script
        # at once, sacct reports how it ended): each job asks for its
        # threads, memory and time, and the results are complete.
        fake = self.path("slurm-bin")
        os.makedirs(fake)
        submitted = self.path("submitted")
        scripts = {
            "sbatch": f"""#!/bin/sh
for a; do
  case $a in --output=*) d=$(dirname "${{a#--output=}}"); [ -d "$d" ] || {{ echo "no folder $d" >&2; exit 1; }} ;; esac
done
echo "$*" >> {submitted}
id=$(($(wc -l < {submitted}) + 1000))
for last; do :; done
(sh "$last" > {fake}/$id.out 2>&1; echo $? > {fake}/$id.status) > /dev/null 2>&1 &
echo $id
""",
            "sacct": f"""#!/bin/sh
f={fake}/$2.status
if [ ! -f $f ]; then echo RUNNING; elif [ "$(cat $f)" = 0 ]; then echo COMPLETED; else echo FAILED; fi
""",
            "scancel": "#!/bin/sh\n",
        }
        for name, text in scripts.items():
            with open(os.path.join(fake, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(fake, name), 0o755)
        env = dict(os.environ, PATH=fake + os.pathsep + os.environ["PATH"])
        # No second try: every job must succeed the first time it is submitted.
        run([SNAKEMAKE, "-s", SNAKEFILE, "--configfile", config, "--directory", self.dir, "--profile", PROFILE,
             "--latency-wait", "5", "--restart-times", "0"], cwd=self.dir, env=env)
        with open(submitted) as f:
            submissions = f.read().splitlines()
        # The segment jobs and a job hashing the stack that two of them
        # share (the other stack has one job, which hashes it itself); the
        # rest ran here.
        segments = [s for s in submissions if "--job-name=caryndel-segment" in s.split()]
        digests = [s for s in submissions if "--job-name=caryndel-digest" in s.split()]
        self.assertEqual((len(segments), len(digests), len(submissions)), (3, 1, 4), submissions)
        for line in segments:
            for argument in ("--parsable", "--cpus-per-task=2", f"--mem={memory}M", "--time=60"):
                self.assertIn(argument, line.split())
        for argument in ("--parsable", "--cpus-per-task=1", "--mem=200M", "--time=60"):
            self.assertIn(argument, digests[0].split())
        self.assertEqual(os.listdir(self.path("results", ".digests")), ["two.json"])
        # Every job's SLURM output is named after its log, in the log folder;
        # nothing hidden lands in the working folder.
        for line in submissions:
            output = next(a for a in line.split() if a.startswith("--output="))[len("--output="):]
            self.assertEqual(os.path.dirname(output), self.path("results", "logs"), line)
            self.assertRegex(os.path.basename(output), r"^(digest_two|one_t001|two_t00[12])\.log\.slurm-%j\.out$")
        self.assertEqual([f for f in os.listdir(self.dir) if f.startswith(".slurm")], [])
        check_table(self, self.path("results", "nuclei.csv"), [self.path("results", "one"),
                                                               self.path("results", "two")])

    def test_bad_settings_are_refused_before_anything_is_segmented(self):
        stack = self.synth("embryo", 7)
        for settings, message in (({"inputs": [stack], "extra_options": ["--out-dir", "x"]}, "--out-dir"),
                                  ({"inputs": [stack], "parameters": {"MarkerKK": 1}}, "parameters.MarkerKK"),
                                  ({"inputs": [self.path("none", "*.ics")]}, "nothing matches"),
                                  ({"inputs": [stack], "time_points": "3"}, "outside 1-2"),
                                  ({"inputs": [stack], "track": True, "write": "csv"}, "write needs ics or tif"),
                                  ({"inputs": [stack], "track": "maybe"}, "track: 'maybe'")):
            config = self.config(**settings)
            result = subprocess.run([SNAKEMAKE, "-s", SNAKEFILE, "--configfile", config, "--directory", self.dir,
                                     "--cores", "1"], capture_output=True, text=True)
            self.assertNotEqual(result.returncode, 0, settings)
            self.assertIn(message, result.stdout + result.stderr, settings)
            self.assertFalse(os.path.exists(self.path("results", "embryo")), settings)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:])
