#!/usr/bin/env python3
"""The workflow's steps around caryndel-segment, called by its rules.

    steps.py segment JOB_DIR RECORD LOG -- caryndel-segment ARGUMENTS...
        runs the segmenter into JOB_DIR (emptied first: a killed run's
        leftovers), then moves its files beside RECORD and its run record to
        RECORD, last; a failed run moves nothing.
    steps.py parameters OUTPUT SEGMENTER STACK JSON
        writes the parameter file every job reads, once caryndel-segment
        --params accepts it.
    steps.py digest OUTPUT FILE...
        writes the SHA-256 digest, size and modification time of each file
        (caryndel-segment --input-digests reads them), so that the jobs of a
        stack do not each read the whole stack again for their run records.
    steps.py summary OUTPUT DIR...
        one CSV row per time point of every run record in the directories.
"""
import csv
import hashlib
import json
import os
import shlex
import shutil
import subprocess
import sys
from datetime import datetime


def segment(job_dir, record, log, command):
    shutil.rmtree(job_dir, ignore_errors=True)
    os.makedirs(job_dir)
    with open(log, "w") as out:
        out.write(" ".join(shlex.quote(c) for c in command) + "\n")
        out.flush()
        status = subprocess.run(command, stdout=out, stderr=subprocess.STDOUT).returncode
    if status != 0:
        sys.exit(f"caryndel-segment failed (status {status}); see {log}")
    own = [n for n in os.listdir(job_dir) if n.endswith("_run.json")]
    if len(own) != 1:
        sys.exit(f"{job_dir}: expected one run record, found {len(own)}")
    target = os.path.dirname(record) or "."
    os.makedirs(target, exist_ok=True)
    for name in sorted(os.listdir(job_dir)):
        if name != own[0]:
            os.replace(os.path.join(job_dir, name), os.path.join(target, name))
    os.replace(os.path.join(job_dir, own[0]), record)
    shutil.rmtree(job_dir, ignore_errors=True)


def parameters(output, segmenter, stack, text):
    os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
    temporary = output + ".part"
    with open(temporary, "w") as f:
        f.write(text + "\n")
    check = subprocess.run([segmenter, stack, "--params", temporary, "--info"], capture_output=True, text=True)
    if check.returncode != 0:
        os.remove(temporary)
        sys.exit(check.stderr.strip())
    os.replace(temporary, output)


def digest(output, files):
    entries = []
    for path in files:
        before = os.stat(path)
        h = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        after = os.stat(path)
        if (before.st_size, before.st_mtime_ns) != (after.st_size, after.st_mtime_ns):
            sys.exit(f"{path} changed while it was being hashed")
        entries.append({"path": os.path.abspath(path), "bytes": after.st_size, "mtime_ns": after.st_mtime_ns,
                        "sha256": h.hexdigest()})
    os.makedirs(os.path.dirname(output) or ".", exist_ok=True)
    temporary = output + ".part"
    with open(temporary, "w") as f:
        json.dump({"files": entries}, f, indent=2)
        f.write("\n")
    os.replace(temporary, output)


def seconds(record):
    times = [datetime.fromisoformat(record[k].replace("Z", "+00:00")) for k in ("started", "finished")]
    return (times[1] - times[0]).total_seconds()


def summary(output, directories):
    records = [os.path.join(d, n) for d in directories for n in sorted(os.listdir(d)) if n.endswith("_run.json")]
    temporary = output + ".part"
    with open(temporary, "w", newline="") as f:
        table = csv.writer(f)
        table.writerow(["stack", "time_point", "nuclei", "files", "errors", "seconds", "started", "finished",
                        "program", "version", "commit", "input_sha256"])
        for path in records:
            with open(path) as r:
                record = json.load(r)
            program = record["program"]
            for entry in record["results"]:
                table.writerow([os.path.basename(os.path.dirname(os.path.abspath(path))), entry["time_point"],
                                entry.get("nuclei", ""), len(entry.get("files", [])),
                                len(entry.get("errors", [])) + (1 if "failed" in entry else 0),
                                f"{seconds(record):.3f}", record["started"], record["finished"], program["name"],
                                program["version"], program["commit"] or "",
                                " ".join(f["sha256"] for f in record["input"]["files"])])
    os.replace(temporary, output)


if __name__ == "__main__":
    step, arguments = sys.argv[1], sys.argv[2:]
    if step == "segment":
        split = arguments.index("--")
        segment(*arguments[:3], arguments[split + 1:])
    elif step == "parameters":
        parameters(*arguments)
    elif step == "digest":
        digest(arguments[0], arguments[1:])
    elif step == "summary":
        summary(arguments[0], arguments[1:])
    else:
        sys.exit(f"unknown step {step}")
