#!/usr/bin/python3
"""docs/fleet.md run as it stands: its sh blocks in order, in a scratch
folder whose reports/ is tests/dumps, then each of its sql blocks with the
sqlite3 shell on the database they made. Each query's answer is checked
against the same question answered here from the JSON documents, and
against what is known of the dumps.

  fleet_test.py --source-dir DIR --build-dir DIR
"""

import collections
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import script_test_support as support  # noqa: E402

ARGS = None

# The dumps whose processors declare no leaf 7 (their leaf 0 EAX is below 7).
WITHOUT_LEAF_7 = ["CentaurHauls0000673_C5B_Samuel2", "GenuineIntel0000543_P55C", "GenuineIntel0000673_P3_Katmai",
                  "GenuineIntel0000673_P3_Tanner", "GenuineIntel00006F2_Conroe", "Virtual_CPU_0000F4A_Snap835"]


def name(path):
    return os.path.basename(path)[:-len("_CPUID.txt")]


class FleetTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(os.path.join(ARGS.source_dir, "docs", "fleet.md")) as f:
            blocks = re.findall(r"^```(sh|sql)\n(.*?)^```$", f.read(), re.S | re.M)
        cls.scratch = tempfile.mkdtemp(prefix="tarvik-fleet-test-")
        dumps = os.path.abspath(os.path.join(ARGS.source_dir, "tests", "dumps"))
        os.symlink(dumps, os.path.join(cls.scratch, "reports"))
        tools = os.path.join(os.path.abspath(ARGS.build_dir), "host")
        env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
        cls.answers = []
        try:
            for kind, code in blocks:
                argv = ["bash", "-e", "-o", "pipefail", "-c", code] if kind == "sh" else ["sqlite3", "fleet.db"]
                done = subprocess.run(argv, input=None if kind == "sh" else code, cwd=cls.scratch, env=env,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                if done.returncode != 0 or done.stderr:
                    raise AssertionError("docs/fleet.md %s block failed (%d): %s\n%s" % (
                        kind, done.returncode, done.stderr, code))
                if kind == "sql":
                    cls.answers.append([line.split("|") for line in done.stdout.splitlines()])
            with open(os.path.join(cls.scratch, "fleet.jsonl")) as f:
                cls.documents = [json.loads(line) for line in f]
        finally:
            shutil.rmtree(cls.scratch)

    def fields(self, document, leaf, subleaf=0):
        for block in document["blocks"]:
            if block["leaf"] == leaf and block.get("subleaf", 0) == subleaf:
                yield from block["fields"]

    def test_every_machine_is_loaded(self):
        dumps = sorted(os.listdir(os.path.join(ARGS.source_dir, "tests", "dumps")))
        self.assertEqual([os.path.basename(d["file"]) for d in self.documents],
                         [d for d in dumps if d.endswith(".txt")])
        self.assertEqual(len(self.answers), 4, "one answer per sql block")

    def test_which_machines_lack_x86_64_v3(self):
        expected = sorted([d["file"], d["check"]["level"], json.dumps(d["check"]["lacks"], separators=(",", ":"))]
                          for d in self.documents if d["check"]["level"] not in ("x86-64-v3", "x86-64-v4"))
        self.assertEqual(self.answers[0], expected)
        self.assertEqual([(name(m), level) for m, level, _ in self.answers[0]],
                         [(m, "x86-64-v1" if "Conroe" in m else "none") for m in WITHOUT_LEAF_7])

    def test_which_machines_lack_avx2(self):
        expected = sorted(d["file"] for d in self.documents
                          if not any(f["label"] == "AVX2" and f["value"] == 1
                                     for b in d["blocks"] for f in b["fields"]))
        self.assertEqual([row[0] for row in self.answers[1]], expected)
        self.assertEqual([name(f) for f in expected], WITHOUT_LEAF_7)

    def test_which_machines_differ_from_the_others_in_leaf_7(self):
        seen = collections.defaultdict(collections.Counter)
        for d in self.documents:
            for f in self.fields(d, 7):
                seen[(f["register"], f["label"])][f["value"]] += 1
        expected = []
        for d in self.documents:
            for f in self.fields(d, 7):
                counts = seen[(f["register"], f["label"])]
                if counts[f["value"]] < max(counts.values()):
                    expected.append([d["file"], f["register"], f["label"], str(f["value"])])
        self.assertEqual(self.answers[2], sorted(expected))
        rows = {(name(r[0]), r[2], r[3]) for r in self.answers[2]}
        for machine in ("GenuineIntel0050654_SkylakeXeon", "GenuineIntel00606C1_ICX_01v"):
            self.assertIn((machine, "HLE", "1"), rows)
            self.assertIn((machine, "RTM", "1"), rows)
        self.assertFalse({r[0] for r in rows} & set(WITHOUT_LEAF_7), "machines without leaf 7 are not compared")
        self.assertEqual(len(self.answers[2]), 28)

    def test_which_machines_processors_do_not_all_answer_alike(self):
        self.assertEqual([(name(m), title) for m, title in self.answers[3]], [
            ("GenuineIntel0000543_P55C", "Logical processors: 2 (2 kinds)"),
            ("GenuineIntel00B0671_RaptorLake_01", "Logical processors: 32 (2 kinds)"),
        ])


if __name__ == "__main__":
    support.main(sys.modules[__name__])
