#!/usr/bin/python3
"""The live processor's x86-64 level, as tarvik --check --json gives it,
against glibc's dynamic loader, which lists x86-64-v2 to x86-64-v4 as
"supported" or not in ld.so --help. The loader also tests what the operating
system enabled (the XSAVE state in XCR0), which the check does not read, so
the two are compared only where the check has no xsave finding; v1 is no
subdirectory of the loader's. Exits 77 (skipped) without an x86-64 loader
or with an xsave finding.

    level_against_glibc.py TOOL
"""

import json
import os
import re
import subprocess
import sys

LOADER = "/lib64/ld-linux-x86-64.so.2"
SKIPPED = 77


def loader_levels():
    """{"x86-64-v2": True, ...} from the loader's glibc-hwcaps list."""
    done = subprocess.run([LOADER, "--help"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
    levels = {}
    for line in done.stdout.decode(errors="replace").splitlines():
        match = re.match(r"^\s+(x86-64-v[2-4])(\s+\((.*)\))?\s*$", line)
        if match:
            levels[match.group(1)] = "supported" in (match.group(3) or "")
    return levels


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    if not os.path.exists(LOADER):
        print("skipped: no %s" % LOADER)
        return SKIPPED
    glibc = loader_levels()
    if sorted(glibc) != ["x86-64-v2", "x86-64-v3", "x86-64-v4"]:
        print("skipped: the loader lists no x86-64 levels (%s)" % sorted(glibc))
        return SKIPPED
    done = subprocess.run([argv[1], "--check", "--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    if done.returncode not in (0, 1):
        print("FAIL tarvik --check --json exited %d: %s" % (done.returncode, done.stderr.decode(errors="replace")))
        return 1
    check = json.loads(done.stdout)["check"]
    if any(f["rule"] == "xsave" for f in check["findings"]):
        print("skipped: an xsave finding, %s" % check["findings"])
        return SKIPPED
    level = 0 if check["level"] == "none" else int(check["level"][-1])
    problems = []
    for name, supported in sorted(glibc.items()):
        if supported != (level >= int(name[-1])):
            problems.append("%s: glibc says %s, tarvik's level is %s" % (
                name, "supported" if supported else "not supported", check["level"]))
    for p in problems:
        print("FAIL " + p)
    if not problems:
        print("PASS tarvik's %s (lacks %s) and glibc's %s agree" % (
            check["level"], " ".join(check["lacks"]) or "nothing",
            ", ".join("%s %s" % (n, "yes" if s else "no") for n, s in sorted(glibc.items()))))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
