#!/usr/bin/python3
"""Every usage line that README.md and docs/ quote is one that the tool or the
images print: the tool's from `tarvik --help`, the images' from
`tarvik --image-help` (what tarvik.efi -? prints). A usage line is quoted
text (inline code or a line of a code block) after "Usage: ", or quoted text
that starts with the program's name and holds an option in brackets
(`tarvik [-a] ... FILE|- ...`); a command such as `tarvik -a FILE` is none.

  docs_usage_test.py --source-dir DIR --tool PATH
"""

import argparse
import glob
import os
import re
import subprocess
import sys

INLINE_CODE = re.compile(r"`([^`\n]+)`")
USAGE_START = re.compile(r"^(?:tarvik|tarvik\.efi|tarvik-ia32\.efi) .*\[-")


def printed_usage_lines(tool):
    """The usage lines, without "Usage: ", that the tool and the images print."""
    def run(option):
        return subprocess.run([tool, option], stdout=subprocess.PIPE, check=True, text=True).stdout.splitlines()
    lines = set()
    for help_lines in (run("--help"), run("--image-help")):
        if not help_lines[0].startswith("Usage: "):
            raise AssertionError("%s does not start with a usage line: %r" % (tool, help_lines[0]))
        lines.add(help_lines[0][len("Usage: "):])
        for line in help_lines[1:]:
            if not line.startswith("       tarvik"):
                break
            lines.add(line.strip())
    return lines


def quoted_text(path):
    """(line number, text) of every piece of quoted text in a Markdown file."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    in_block = False
    for number, line in enumerate(lines, 1):
        if line.lstrip().startswith("```"):
            in_block = not in_block
            continue
        if in_block:
            yield number, line.strip()
        else:
            for found in INLINE_CODE.finditer(line):
                yield number, found.group(1).strip()


def quoted_usage_lines(path):
    """(line number, usage line) of every usage line quoted in the file."""
    for number, text in quoted_text(path):
        at = text.find("Usage: ")
        if at >= 0:
            yield number, text[at + len("Usage: "):].strip()
        elif USAGE_START.match(text):
            # A code block's comment after the line is no part of it.
            yield number, re.sub(r"\s+#.*$", "", text)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--tool", required=True)
    args = parser.parse_args()
    printed = printed_usage_lines(args.tool)
    files = [os.path.join(args.source_dir, "README.md")] + sorted(
        glob.glob(os.path.join(args.source_dir, "docs", "*.md")))
    failures, quoted = [], 0
    for path in files:
        for number, line in quoted_usage_lines(path):
            quoted += 1
            if line not in printed:
                failures.append("%s:%d: quotes the usage line %r, which neither the tool nor the images print"
                                % (os.path.relpath(path, args.source_dir), number, line))
    if quoted == 0:
        failures.append("README.md and docs/ quote no usage line at all")
    for failure in failures:
        print("FAIL " + failure)
    print("%d usage lines quoted; printed ones: %s" % (quoted, sorted(printed)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
