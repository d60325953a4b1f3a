#!/usr/bin/python3
"""Two run records of one stack and settings agree in everything but what
names the run: its start and end, process, the input's path and the
program's commit. Exits 1 naming the first difference."""
import json
import sys

# Keys whose values name the run, not what it computed.
RUN_KEYS = {"run", "start", "end", "started", "finished", "path", "commit", "modified", "written_by",
            "elapsed_seconds", "seconds", "mtime", "modification_time"}


def strip(value):
    if isinstance(value, dict):
        return {k: strip(v) for k, v in value.items() if k not in RUN_KEYS}
    if isinstance(value, list):
        return [strip(v) for v in value]
    return value


def first_difference(a, b, where="record"):
    if type(a) is not type(b):
        return f"{where}: {a!r} against {b!r}"
    if isinstance(a, dict):
        for key in sorted(set(a) | set(b)):
            if key not in a or key not in b:
                return f"{where}.{key}: only in {'the second' if key not in a else 'the first'}"
            found = first_difference(a[key], b[key], f"{where}.{key}")
            if found:
                return found
        return None
    if isinstance(a, list):
        if len(a) != len(b):
            return f"{where}: {len(a)} items against {len(b)}"
        for i, (x, y) in enumerate(zip(a, b)):
            found = first_difference(x, y, f"{where}[{i}]")
            if found:
                return found
        return None
    return None if a == b else f"{where}: {a!r} against {b!r}"


def main():
    records = []
    for path in sys.argv[1:3]:
        with open(path) as f:
            records.append(strip(json.load(f)))
    found = first_difference(*records)
    if found:
        print(f"the run records {sys.argv[1]} and {sys.argv[2]} differ: {found}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
