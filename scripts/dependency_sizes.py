#!/usr/bin/python3
"""What scripts/install-deps.sh installs on a fresh Debian root, as apt-cache
sizes it: the packages it names and every package they need (Depends and
Pre-Depends, the first choice of each alternative, the first provider of a
virtual package), less those of priority required and important, which
every Debian system has; their count, download size and installed size.

    scripts/install-deps.sh --sizes

Counted from the archive's package lists (apt-cache), not from what this
machine has installed, so it gives the same figures on any machine with the
same lists.
"""

import subprocess
import sys

DEPENDENCY_KINDS = ("Depends", "PreDepends")


def apt_cache(*argv):
    return subprocess.run(["apt-cache", *argv], stdout=subprocess.PIPE, check=True, text=True).stdout


def dependencies(packages):
    """{package: [the packages it needs]} for each of packages."""
    out = apt_cache("depends", "--no-recommends", "--no-suggests", "--no-conflicts", "--no-breaks", "--no-replaces",
                    "--no-enhances", *packages)
    needs, current, pending, alternative = {}, None, None, False
    for line in out.splitlines():
        if not line.startswith(" "):
            current = line.strip()
            needs.setdefault(current, [])
            pending, alternative = None, False
            continue
        stripped = line.strip()
        kind, _, name = stripped.lstrip("|").partition(": ")
        if name and kind in DEPENDENCY_KINDS + ("Recommends", "Suggests", "Breaks", "Conflicts", "Replaces"):
            later_choice = alternative
            alternative = stripped.startswith("|")
            pending = None
            if kind not in DEPENDENCY_KINDS or later_choice:
                continue
            if name.startswith("<"):
                pending = current  # a virtual package: its first provider follows
            else:
                needs[current].append(name)
        elif pending is not None and not name:
            needs[pending].append(stripped)
            pending = None
    return needs


def fields(packages):
    """{package: {field: value}} of the candidate version of each."""
    out = apt_cache("show", "--no-all-versions", *packages)
    found = {}
    for record in out.split("\n\n"):
        info = {}
        for line in record.splitlines():
            key, sep, value = line.partition(": ")
            if sep and not line.startswith(" "):
                info[key] = value
        if "Package" in info:
            found.setdefault(info["Package"], info)
    return found


def main(named):
    seen, queue = set(), list(named)
    while queue:
        batch = [p.split(":")[0] for p in queue if p.split(":")[0] not in seen]
        seen.update(batch)
        queue = []
        if batch:
            for needed in dependencies(sorted(set(batch))).values():
                queue += [p for p in needed if p.split(":")[0] not in seen]
    info = fields(sorted(seen))
    counted = [p for p in sorted(seen) if p in info and info[p].get("Priority") not in ("required", "important")]
    download = sum(int(info[p].get("Size", 0)) for p in counted)
    installed = sum(int(info[p].get("Installed-Size", 0)) for p in counted) * 1024
    print("%d packages, %d MB to download, %d MB installed" % (len(counted), round(download / 1e6),
                                                               round(installed / 1e6)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
