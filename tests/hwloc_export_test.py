#!/usr/bin/python3
"""tarvik --hwloc against the real hwloc: every export is drawn by
lstopo-no-graphics from the folder alone (HWLOC_CPUID_PATH, only the x86
backend), and the topology it draws is compared with what the processors
are known to be.

    hwloc_export_test.py TOOL DUMPS_DIR [DUMPS_DIR ...]

Exits 77 (skipped) when lstopo-no-graphics is not installed.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

TOOL = sys.argv[1]
DUMP_DIRS = [d for d in sys.argv[2:] if os.path.isdir(d)]
LSTOPO = shutil.which("lstopo-no-graphics")
RAPTOR_LAKE = "GenuineIntel00B0671_RaptorLake_01_CPUID.txt"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def tarvik(*args):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=120)


def lstopo(folder, *args):
    """lstopo's output and its standard error, drawn from folder (None: this machine)."""
    env = dict(os.environ, HWLOC_COMPONENTS="x86,stop")
    env.pop("HWLOC_CPUID_PATH", None)
    if folder is not None:
        env["HWLOC_CPUID_PATH"] = folder
    run = subprocess.run([LSTOPO, *args], capture_output=True, text=True, env=env, timeout=120)
    check(run.returncode == 0, f"lstopo {args} on {folder}: exit {run.returncode}: {run.stderr}")
    return run.stdout, run.stderr


def topology(folder):
    """Packages, cores, PUs, caches (level, size) and cpukinds as lstopo draws them."""
    xml, warnings = lstopo(folder, "--of", "xml")
    root = ElementTree.fromstring(xml)
    objects = root.iter("object")
    counts = {}
    caches = set()
    threads_per_core = []
    for o in objects:
        kind = o.get("type")
        counts[kind] = counts.get(kind, 0) + 1
        if kind.startswith("L") and "Cache" in kind:
            caches.add((kind, int(o.get("cache_size"))))
        if kind == "Core":
            threads_per_core.append(sum(1 for c in o.iter("object") if c.get("type") == "PU"))
    kinds = sorted(
        (k.find("info[@name='CoreType']").get("value") if k.find("info[@name='CoreType']") is not None else "",
         bin(int(k.get("cpuset"), 16)).count("1"))
        for k in root.iter("cpukind"))
    return {"counts": counts, "caches": caches, "threads": sorted(threads_per_core), "kinds": kinds,
            "warnings": warnings}


def processors_in(path):
    """The processors the tool reads of a dump (one "CPU n:" list each)."""
    run = tarvik("--raw", "--all", path)
    return len(re.findall(r"^CPU \d+:", run.stdout, re.M))


def test_live(work):
    """The export of this machine draws as lstopo's own reading of it."""
    out = os.path.join(work, "live")
    run = tarvik("--hwloc", out)
    check(run.returncode == 0, f"live export: exit {run.returncode}: {run.stderr}")
    exported, warnings = lstopo(out)
    own, _ = lstopo(None)
    check(exported == own, f"live export draws\n{exported}\nbut this machine is\n{own}")
    check(warnings == "", f"live export: lstopo warns: {warnings}")


def test_raptor_lake(work, path):
    """The hybrid dump: 8 P-cores of 2 threads, 16 E-cores, two kinds of core."""
    out = os.path.join(work, "raptor")
    run = tarvik("--hwloc", out, path)
    check(run.returncode == 0 and run.stderr == "", f"Raptor Lake: exit {run.returncode}: {run.stderr}")
    t = topology(out)
    check(t["counts"].get("Package") == 1 and t["counts"].get("Core") == 24 and t["counts"].get("PU") == 32,
          f"Raptor Lake: {t['counts']}")
    check(t["threads"] == [1] * 16 + [2] * 8, f"Raptor Lake threads per core: {t['threads']}")
    check(t["kinds"] == [("IntelAtom", 16), ("IntelCore", 16)], f"Raptor Lake cpukinds: {t['kinds']}")
    check(("L3Cache", 36 * 1024 * 1024) in t["caches"] and ("L2Cache", 4 * 1024 * 1024) in t["caches"],
          f"Raptor Lake caches: {t['caches']}")
    check(t["warnings"] == "", f"Raptor Lake: lstopo warns: {t['warnings']}")


def test_every_dump(work):
    """Each dump draws as many PUs as it holds processors, without a warning;
    one whose processors share an APIC ID is refused, naming them."""
    for folder in DUMP_DIRS:
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".txt"):
                continue
            path = os.path.join(folder, name)
            out = os.path.join(work, "dump-" + name)
            run = tarvik("--hwloc", out, path)
            count = processors_in(path)
            if run.returncode == 0:
                t = topology(out)
                check(t["counts"].get("PU") == count, f"{name}: {t['counts'].get('PU')} PUs for {count} processors")
                check(t["warnings"] == "", f"{name}: lstopo warns: {t['warnings']}")
            else:
                check(run.returncode == 1 and "share APIC ID" in run.stderr and not os.path.exists(out),
                      f"{name}: exit {run.returncode}: {run.stderr}")
                named = re.findall(r"processor (\d+)", run.stderr)
                check(len(named) == count, f"{name}: {len(named)} of {count} processors named: {run.stderr}")


def test_folder_rules(work, path, small):
    """DIR: made when missing, never taken from the user, replaced whole."""
    user = os.path.join(work, "user")
    os.makedirs(user)
    with open(os.path.join(user, "notes.txt"), "w", encoding="utf-8") as f:
        f.write("mine\n")
    run = tarvik("--hwloc", user, path)
    check(run.returncode == 2 and "notes.txt" in run.stderr, f"a folder of the user's: exit {run.returncode}")
    check(os.listdir(user) == ["notes.txt"], f"a folder of the user's was changed: {os.listdir(user)}")

    again = os.path.join(work, "nested", "again")
    check(tarvik("--hwloc", again, path).returncode == 0, "an export into a new nested folder")
    check(tarvik("--hwloc", again, small).returncode == 0, "a second export into the same folder")
    left = sorted(os.listdir(again))
    check(left == ["hwloc-cpuid-info"] + [f"pu{n}" for n in sorted(range(processors_in(small)), key=str)],
          f"a re-export left {left}")

    for other in ("--json", "--raw", "--diff", "--check"):
        run = tarvik("--hwloc", os.path.join(work, "never"), other, path)
        check(run.returncode == 2 and other in run.stderr, f"--hwloc {other}: exit {run.returncode}")
    check(not os.path.exists(os.path.join(work, "never")), "a refused command line wrote its folder")


def test_report_without_raw_answers(work, path):
    """A report holds only what its lines show: the processor is named, left
    out, and nothing is drawn from zeros."""
    report = os.path.join(work, "report.txt")
    with open(report, "w", encoding="utf-8") as f:
        f.write(tarvik("-l", path).stdout)
    out = os.path.join(work, "from-report")
    run = tarvik("--hwloc", out, report)
    check(run.returncode == 1 and "processor 0 cannot be rebuilt: the file does not hold leaf" in run.stderr,
          f"a report without raw answers: exit {run.returncode}: {run.stderr}")
    check(not os.path.exists(out), "a report without raw answers wrote an export")


def main():
    if LSTOPO is None:
        print("lstopo-no-graphics is not installed (hwloc-nox)")
        return 77
    raptor = next(os.path.join(d, RAPTOR_LAKE) for d in DUMP_DIRS if os.path.exists(os.path.join(d, RAPTOR_LAKE)))
    small = next(os.path.join(d, n) for d in DUMP_DIRS for n in sorted(os.listdir(d)) if "Skylake_CPUID" in n)
    with tempfile.TemporaryDirectory() as work:
        test_live(work)
        test_raptor_lake(work, raptor)
        test_every_dump(work)
        test_folder_rules(work, raptor, small)
        test_report_without_raw_answers(work, raptor)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
