#!/usr/bin/env python3
"""Tells snakemake how a SLURM job is doing: prints running, success or failed."""
import subprocess
import sys

job = sys.argv[1].split(";")[0]
RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "SUSPENDED", "REQUEUED", "RESIZING", "STAGE_OUT"}


def state():
    for command in (["sacct", "-j", job, "-X", "-n", "-P", "-o", "State"], ["squeue", "-j", job, "-h", "-o", "%T"]):
        try:
            out = subprocess.run(command, capture_output=True, text=True, timeout=60).stdout.split()
        except (OSError, subprocess.TimeoutExpired):
            continue
        if out:
            return out[0].rstrip("+")
    return "RUNNING"  # not known yet (just submitted, or the accounting lags)


s = state()
print("success" if s == "COMPLETED" else "running" if s in RUNNING else "failed")
