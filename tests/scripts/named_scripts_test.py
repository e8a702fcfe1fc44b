#!/usr/bin/python3
"""Every script that the README (and the pages under docs/) names, such as
scripts/check-reproducible.sh, exists, starts with a #! line and carries its
execute bit, so that it runs as the page shows it: a script committed without
the bit fails with "Permission denied" for whoever follows the page, while
the tests, which call it through its interpreter, never notice.

  named_scripts_test.py --source-dir DIR
"""

import argparse
import glob
import os
import re
import stat
import sys

# A path into the tree's script folders, as the pages write it.
NAMED = re.compile(r"(?<![\w./-])((?:scripts|tests|bench|fuzz|\.ci)/[\w./-]*\w)")
SCRIPT_SUFFIXES = (".sh", ".py")


def pages(source_dir):
    return [os.path.join(source_dir, "README.md")] + sorted(glob.glob(os.path.join(source_dir, "docs", "**", "*.md"),
                                                                      recursive=True))


def problems(source_dir):
    found = []
    for page in pages(source_dir):
        if not os.path.isfile(page):
            continue
        with open(page, encoding="utf-8") as f:
            text = f.read()
        for name in sorted(set(NAMED.findall(text))):
            path = os.path.join(source_dir, name)
            where = "%s names %s" % (os.path.relpath(page, source_dir), name)
            if os.path.isdir(path):
                continue
            if not os.path.isfile(path):
                if name.endswith(SCRIPT_SUFFIXES):
                    found.append("%s, which does not exist" % where)
                continue
            with open(path, "rb") as f:
                first = f.readline()
            if not first.startswith(b"#!") and not name.endswith(SCRIPT_SUFFIXES):
                continue  # a data file, such as a dump
            if not first.startswith(b"#!"):
                found.append("%s, which has no #! line" % where)
            if not os.stat(path).st_mode & stat.S_IXUSR:
                found.append("%s, which is not executable (git update-index --chmod=+x %s)" % (where, name))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()
    found = problems(args.source_dir)
    for problem in found:
        print("FAIL " + problem)
    if not found:
        print("PASS every script the pages name is executable")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
