"""Pictures of a benchmark's results (matplotlib, Debian's python3-matplotlib).

From the rows run_bench.py collects (or reads back from its JSON file):
time per voxel and peak bytes per voxel against the stack's size (synthetic
stacks, one line per method) and the pooled F1, AP50 and mean IoU of every
method on every data set. Nothing is measured here.
"""

import os

SIZE_PLOT_SET = "synthetic"
SET_TITLES = {"synthetic": "synthetic", "real": "real embryos", "series": "embryo series", "dev": "dense embryos"}


def methods_in_order(rows):
    """The methods in the order they first occur."""
    seen = []
    for r in rows:
        if r["method"] not in seen:
            seen.append(r["method"])
    return seen


def size_series(rows, key, data_set=SIZE_PLOT_SET):
    """{method: [(voxels, value), ...] sorted by voxels} of one column over
    the stacks of one data set; a size measured twice keeps its first row."""
    series = {}
    for r in rows:
        if r.get("set", "synthetic") != data_set or r.get(key) is None:
            continue
        points = series.setdefault(r["method"], {})
        points.setdefault(int(r["voxels"]), float(r[key]))
    return {m: sorted(p.items()) for m, p in series.items()}


def pooled_scores(rows, pooled):
    """{data set: {method: pooled scores}} in the order they first occur;
    pooled is run_bench.pooled (objects of all stacks counted together)."""
    groups = {}
    for r in rows:
        groups.setdefault(r.get("set", "synthetic"), {}).setdefault(r["method"], []).append(r)
    return {s: {m: pooled(members) for m, members in methods.items()} for s, methods in groups.items()}


def _pyplot():
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt


def _save(fig, path):
    # No software version or date in the file: the same results give the same bytes.
    fig.savefig(path, dpi=100, metadata={"Software": None})


def _size_plot(plt, rows, key, ylabel, title, path, machine):
    series = size_series(rows, key)
    if not series:
        return None
    fig, ax = plt.subplots(figsize=(6.4, 4.4))
    for method, points in series.items():
        xs = [p[0] / 1e6 for p in points]
        ax.plot(xs, [p[1] for p in points], marker="o", label=method)
    ax.set_xscale("log")
    ax.set_xlabel("stack size (million voxels, synthetic stacks)")
    ax.set_ylabel(ylabel)
    ax.set_ylim(bottom=0)
    ax.set_title(title)
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    if machine:
        # Times depend on how busy the machine was: the picture says so.
        fig.text(0.01, 0.01, machine, fontsize="x-small", color="0.4")
    fig.tight_layout(rect=(0, 0.04 if machine else 0, 1, 1))
    _save(fig, path)
    plt.close(fig)
    return path


def _accuracy_plot(plt, rows, pooled, path):
    scores = pooled_scores(rows, pooled)
    if not scores:
        return None
    methods = methods_in_order(rows)
    sets = list(scores)
    fig, axes = plt.subplots(1, 3, figsize=(12.0, 4.4), sharey=True)
    width = 0.8 / len(methods)
    for ax, (key, name) in zip(axes, (("f1", "F1"), ("ap50", "AP50"), ("mean_iou", "mean IoU"))):
        for i, method in enumerate(methods):
            xs = [k + (i - (len(methods) - 1) / 2) * width for k in range(len(sets))]
            values = [scores[s][method][key] if method in scores[s] else 0.0 for s in sets]
            ax.bar(xs, values, width, label=method)
        ax.set_xticks(range(len(sets)))
        ax.set_xticklabels([SET_TITLES.get(s, s) for s in sets])
        ax.set_ylim(0, 1)
        ax.set_title(name + " (objects matched at IoU > 0.5)" if key != "mean_iou" else name + " of the matches")
        ax.grid(True, axis="y", alpha=0.3)
    handles, labels = axes[0].get_legend_handles_labels()
    fig.legend(handles, labels, loc="lower center", ncol=len(methods), fontsize="small")
    fig.tight_layout(rect=(0, 0.07, 1, 1))
    _save(fig, path)
    plt.close(fig)
    return path


def write_plots(rows, out_dir, pooled, machine=""):
    """Writes time_per_voxel.png, accuracy.png and peak_memory.png into
    out_dir (created) and returns the paths written; a picture without data
    (no synthetic stacks, no rows) is left out. machine, when given, is
    printed under the time and memory plots."""
    os.makedirs(out_dir, exist_ok=True)
    plt = _pyplot()
    written = [
        _size_plot(plt, rows, "ns_per_voxel", "wall time per voxel (ns)", "Time per voxel against stack size",
                   os.path.join(out_dir, "time_per_voxel.png"), machine),
        _accuracy_plot(plt, rows, pooled, os.path.join(out_dir, "accuracy.png")),
        _size_plot(plt, rows, "peak_bytes_per_voxel", "peak memory per voxel (bytes)",
                   "Peak memory per voxel against stack size", os.path.join(out_dir, "peak_memory.png"), machine),
    ]
    return [p for p in written if p]
