#!/usr/bin/python3
"""The README is a front door: every link it and the pages under docs/ hold
to a file of the tree must reach an existing file, and a link to a heading
(page.md#heading) a heading of that page, as a Markdown renderer names it.
The README must link the pages a newcomer needs: usage, formats, testing
and design.

  docs_links_test.py --source-dir DIR
"""

import argparse
import os
import re
import shutil
import sys
import tempfile
import unittest

REQUIRED_PAGES = ("docs/usage.md", "docs/formats.md", "docs/testing.md", "docs/design.md")

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
INLINE_CODE = re.compile(r"`[^`]*`")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def page_lines(path):
    """The lines of a Markdown page outside its fenced code blocks, with
    their numbers."""
    inside = False
    with open(path, encoding="utf-8") as page:
        for number, line in enumerate(page, 1):
            if line.lstrip().startswith("```"):
                inside = not inside
                continue
            if not inside:
                yield number, line.rstrip("\n")


def anchor(heading):
    """The anchor a renderer gives a heading: lower case, code marks and
    punctuation dropped, spaces as hyphens."""
    text = heading.replace("`", "").strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    return {anchor(m.group(1)) for m in (HEADING.match(line) for _, line in page_lines(path)) if m}


def links(path):
    for number, line in page_lines(path):
        for match in LINK.finditer(INLINE_CODE.sub("", line)):
            yield number, match.group(1)


def broken_links(root, pages):
    """Each link of the pages (paths relative to root) that does not resolve,
    as "page:line: link: why"."""
    faults = []
    for page in pages:
        path = os.path.join(root, page)
        for number, target in links(path):
            if re.match(r"^[a-z]+:", target):
                continue
            file_part, _, fragment = target.partition("#")
            goal = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) if file_part else path
            where = "%s:%d: %s" % (page, number, target)
            if not os.path.isfile(goal):
                faults.append(where + ": no such file")
            elif fragment and goal.endswith(".md") and fragment not in anchors(goal):
                faults.append(where + ": no such heading")
    return faults


def pages_of(root):
    docs = os.path.join(root, "docs")
    names = sorted(n for n in os.listdir(docs) if n.endswith(".md")) if os.path.isdir(docs) else []
    return ["README.md"] + ["docs/" + n for n in names]


def readme_targets(root):
    return {os.path.normpath(t.partition("#")[0]) for _, t in links(os.path.join(root, "README.md"))}


class DocsLinksTest(unittest.TestCase):
    source_dir = None

    def test_every_link_resolves(self):
        self.assertEqual(broken_links(self.source_dir, pages_of(self.source_dir)), [])

    def test_readme_links_the_pages_a_newcomer_needs(self):
        missing = [p for p in REQUIRED_PAGES if p not in readme_targets(self.source_dir)]
        self.assertEqual(missing, [])

    def test_a_missing_page_or_heading_is_found(self):
        work = tempfile.mkdtemp(prefix="tarvik-docs-links-test-")
        try:
            os.mkdir(os.path.join(work, "docs"))
            with open(os.path.join(work, "README.md"), "w") as readme:
                readme.write("[a](docs/a.md) [b](docs/b.md) [c](docs/a.md#the-json-of---diff)\n"
                             "[d](docs/a.md#no-such) `[e](docs/e.md)`\n```\n[f](docs/f.md)\n```\n"
                             "[g](https://example.org/x.md)\n")
            with open(os.path.join(work, "docs", "a.md"), "w") as page:
                page.write("# A\n\n## The JSON of `--diff`\n\n[back](../README.md#nowhere)\n")
            self.assertEqual(broken_links(work, pages_of(work)), [
                "README.md:1: docs/b.md: no such file",
                "README.md:2: docs/a.md#no-such: no such heading",
                "docs/a.md:5: ../README.md#nowhere: no such heading",
            ])
        finally:
            shutil.rmtree(work)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source-dir", required=True)
    args, rest = parser.parse_known_args()
    DocsLinksTest.source_dir = args.source_dir
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
