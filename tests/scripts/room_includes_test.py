#!/usr/bin/python3
"""The application's rooms include one way: a file of catalogue/, report/,
views/ or firmware/ includes only headers of its own room or of the rooms to
its left (catalogue <- report <- views <- firmware), and of Platform/Include;
Platform/ includes only its own headers. The build finds a header by its
name on one include path for all rooms, so nothing else stops an include
that runs back up: this test reads every quoted #include of those folders.

  room_includes_test.py --source-dir DIR
"""

import argparse
import os
import re
import sys

ROOMS = ["catalogue", "report", "views", "firmware"]
APP = os.path.join("AppPkg", "Applications", "tarvik")
PLATFORM = "Platform"
# The tables generated at build time from the CSVs are the catalogue's data.
GENERATED_ROOM = "catalogue"
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def sources(folder):
    for dirpath, _, names in os.walk(folder):
        for name in sorted(names):
            if name.endswith((".h", ".cpp", ".inc")):
                yield os.path.join(dirpath, name)


def problems(source_dir):
    found = []
    # Each header's room; the platform's headers are below every room.
    home = {}
    places = [(room, os.path.join(source_dir, APP, room)) for room in ROOMS]
    places.append((PLATFORM, os.path.join(source_dir, PLATFORM, "Include")))
    for room, folder in places:
        for path in sources(folder):
            name = os.path.basename(path)
            if name in home and home[name] != room:
                found.append("%s is in both %s and %s: which one an include finds depends on the include path" %
                             (name, home[name], room))
            home[name] = room

    def allowed(room):
        if room == PLATFORM:
            return {PLATFORM}
        return set(ROOMS[:ROOMS.index(room) + 1]) | {PLATFORM}

    walked = [(room, os.path.join(source_dir, APP, room)) for room in ROOMS]
    walked.append((PLATFORM, os.path.join(source_dir, PLATFORM)))
    for room, folder in walked:
        for path in sources(folder):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for name in INCLUDE.findall(text):
                target = home.get(name)
                if target is None and name.endswith(".inc"):
                    target = GENERATED_ROOM
                where = os.path.relpath(path, source_dir)
                if target is None:
                    found.append("%s includes %s, which no room holds" % (where, name))
                elif target not in allowed(room):
                    found.append("%s includes %s of %s, a room to its right" % (where, name, target))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    found = problems(args.source_dir)
    for problem in found:
        print(problem)
    if not os.path.isdir(os.path.join(args.source_dir, APP, ROOMS[0])):
        print("no application rooms under %s" % args.source_dir)
        return 1
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
