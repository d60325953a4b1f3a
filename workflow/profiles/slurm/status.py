#!/usr/bin/env python3
"""Tells snakemake how a SLURM job is doing: prints running, success or failed.

sacct knows how a job ended; without accounting, a job that squeue no longer
lists has ended, and counts as done: snakemake then checks that its outputs
are there and fails it if they are not.
"""
import subprocess
import sys

job = sys.argv[1].split(";")[0]
RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED", "RESIZING", "STAGE_OUT"}


def ask(command):
    """The first word the command prints, "" for nothing, None when it cannot answer."""
    try:
        result = subprocess.run(command, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    if result.returncode != 0:
        return None
    words = result.stdout.split()
    return words[0].rstrip("+") if words else ""


state = ask(["sacct", "-j", job, "-X", "-n", "-P", "-o", "State"])
if not state:
    queued = ask(["squeue", "-j", job, "-h", "-o", "%T"])
    if queued:
        state = queued
    elif queued == "" and state is None:
        state = "COMPLETED"  # gone from the queue, no accounting to ask
    else:
        state = "PENDING"  # just submitted, or the accounting lags
print("success" if state == "COMPLETED" else "running" if state in RUNNING else "failed")
