#!/usr/bin/env python3
"""Medians, ratios and rates from the JSON of hyperfine and Google
Benchmark, for scripts/bench.sh.

hyperfine: each file is one round of the same commands; the times of all
rounds are pooled per command, so that commands run in turn share the
machine's moments of load.

  figures.py commands ROUND.json...
      the first command against each of the others
  figures.py per-file ROUND.json...
      commands named "KIND FILE", two kinds: per file the first kind
      against the second, then files per second over all files
  figures.py many-files COUNT BYTES ROUND.json...
      commands that each read the same COUNT files of BYTES bytes in all:
      files and megabytes per second, the first against the others
  figures.py row LABEL GOAL ROUND.json...
      one row of the table: the first command's median against the
      second's, and the goal for that ratio
  figures.py benchmark-rate PREFIX BENCHMARK.json
      Google Benchmark: files per second over the benchmarks named
      PREFIX..., one file each
"""
import json
import statistics
import sys


def pooled(paths):
    """Every time measured for each command, in the commands' order."""
    times = {}
    for path in paths:
        with open(path) as f:
            for result in json.load(f)["results"]:
                times.setdefault(result["command"], []).extend(result["times"])
    return times


def ms(seconds):
    return f"{seconds * 1e3:7.3f} ms"


def commands(paths):
    times = pooled(paths)
    median = {name: statistics.median(t) for name, t in times.items()}
    subject = next(iter(times))
    width = max(len(name) for name in times)
    for name, t in times.items():
        line = f"  {name:<{width}}  median {ms(median[name])} ({len(t)} runs)"
        if name != subject:
            ratio = median[subject] / median[name]
            line += f"   {subject} / {name} = {ratio:.2f}"
        print(line)


def per_file(paths):
    times = pooled(paths)
    kinds, rows = [], {}
    for name, t in times.items():
        kind, file = name.rsplit(" ", 1)
        if kind not in kinds:
            kinds.append(kind)
        rows.setdefault(file, {})[kind] = statistics.median(t)
    if len(kinds) != 2:
        sys.exit(f"figures: per-file needs two kinds, not {kinds}")
    a, b = kinds
    width = max(len(file) for file in rows)
    print(f"  {'median per file':<{width}}  {a:>10} {b:>10}  {a} / {b}")
    for file, t in rows.items():
        print(f"  {file:<{width}}  {ms(t[a])} {ms(t[b])}  {t[a] / t[b]:.2f}")
    rate = {k: len(rows) / sum(t[k] for t in rows.values()) for k in kinds}
    runs = min(len(t) for t in times.values())
    print(f"  files per second: {a} {rate[a]:.0f}, {b} {rate[b]:.0f}; "
          f"{a} / {b} = {rate[a] / rate[b]:.2f} ({runs} runs each)")


def many_files(args):
    count, size = int(args[0]), int(args[1])
    times = pooled(args[2:])
    median = {name: statistics.median(t) for name, t in times.items()}
    subject = next(iter(times))
    for name, seconds in median.items():
        line = (f"  {name}: {ms(seconds)}, {count / seconds:.0f} files/s,"
                f" {size / seconds / 1e6:.0f} MB/s")
        if name != subject:
            line += f"   {subject} / {name} = {median[subject] / seconds:.2f}"
        print(line)


def row(args):
    label, goal = args[0], float(args[1])
    times = pooled(args[2:])
    (subject, mine), (peer, theirs) = list(times.items())[:2]
    a, b = statistics.median(mine), statistics.median(theirs)
    verdict = "holds" if a / b <= goal else "MISSED"
    print(f"  {label:<34} {ms(a)} against {ms(b)} ({peer}): {a / b:5.2f}x, goal <= {goal:.2f}x: {verdict}")


def benchmark_rate(args):
    prefix, path = args
    with open(path) as f:
        runs = [b for b in json.load(f)["benchmarks"]
                if b["name"].startswith(prefix)]
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    seconds = sum(b["real_time"] * unit[b["time_unit"]] for b in runs)
    print(f"  in one process: {len(runs) / seconds:.0f} files/s"
          f" ({prefix}* over {len(runs)} dumps)")


if __name__ == "__main__":
    views = {"commands": commands, "per-file": per_file,
             "many-files": many_files, "row": row,
             "benchmark-rate": benchmark_rate}
    if len(sys.argv) < 3 or sys.argv[1] not in views:
        sys.exit(__doc__)
    views[sys.argv[1]](sys.argv[2:])
