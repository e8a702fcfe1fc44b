#!/usr/bin/python3
"""docs/tarvik.schema.json against what tarvik --json really writes: every
dump of tests/dumps with every option that shapes a report (one document per
file, as JSON Lines), the live processor, JSON read back, --diff (different,
identical, one side only, live, the sections); every option that --help lists is either
covered here or named as not writing JSON. And the schema is not a
rubber stamp: a document with a member missing, a value of the wrong type
or a member the tool never writes is rejected.

  json_schema_test.py --source-dir DIR --build-dir DIR
"""

import copy
import glob
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

import jsonschema

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import script_test_support as support  # noqa: E402

ARGS = None

# How each option of --help is covered: the option sets every dump is
# written with, or why an option writes no JSON of its own. A new option
# of the tool fails test_every_option_is_covered until it is placed here.
REPORT_OPTION_SETS = [[], ["-l"], ["--all"], ["--all", "-l"], ["--check"], ["--all", "-l", "--check"], ["-s"],
                      ["--all", "-l", "-s", "--check"]]
COVERED = {
    "--all": "report option sets",
    "--all-leaves": "report option sets",
    "--check": "report option sets",
    "--json": "every document",
    "--diff": "test_diff_documents",
    "--crlf": "test_crlf_ends_the_line_only",
    "--cpu": "test_live_processor",
    "--machine": "test_live_processor (the collections' dumps hold no machine state)",
    "--speculation": "report option sets, test_json_read_back_is_written_the_same",
    "--raw": "not JSON: --raw --json is refused",
    "--hwloc": "not JSON: --hwloc --json is refused",
    "--help": "not JSON",
    "--version": "not JSON",
}


def validator():
    with open(os.path.join(ARGS.source_dir, "docs", "tarvik.schema.json")) as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema)


class JsonSchemaTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.validator = validator()
        cls.tool = os.path.join(ARGS.build_dir, "host", "tarvik")
        cls.dumps = sorted(glob.glob(os.path.join(ARGS.source_dir, "tests", "dumps", "*.txt")))

    def run_tool(self, *argv, status=0):
        done = subprocess.run([self.tool, *argv], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # --check says 1 when it has a finding.
        allowed = (0, 1) if status == 0 and "--check" in argv else (status,)
        self.assertIn(done.returncode, allowed, "%s: %s" % (" ".join(argv), done.stderr.decode(errors="replace")))
        return done.stdout.decode()

    def documents(self, *argv, status=0):
        lines = self.run_tool("--json", *argv, status=status).splitlines()
        self.assertTrue(lines)
        return [json.loads(line) for line in lines]

    def assertValid(self, document, what):
        errors = sorted(self.validator.iter_errors(document), key=lambda e: list(e.absolute_path))
        self.assertEqual(errors, [], "%s: %s at %s" % (what, errors[0].message[:300], list(errors[0].absolute_path))
                         if errors else what)

    def assertInvalid(self, document, what):
        self.assertFalse(self.validator.is_valid(document), what + " was accepted")

    def test_every_dump_with_every_report_option(self):
        self.assertGreaterEqual(len(self.dumps), 10)
        for options in REPORT_OPTION_SETS:
            documents = self.documents(*options, *self.dumps)
            self.assertEqual([d["file"] for d in documents], self.dumps, options)
            for document in documents:
                self.assertValid(document, "%s %s" % (" ".join(options), document["file"]))
                self.assertEqual("--all" in options, "sections" in document)
                self.assertEqual("--check" in options, "check" in document)
                self.assertEqual("-s" in options, "speculation" in document)

    def test_live_processor(self):
        for options in REPORT_OPTION_SETS + [["--cpu", "0"], ["--cpu", "0", "--all", "-l"], ["--cpu", "0", "-m"]]:
            (document,) = self.documents(*options)
            self.assertValid(document, "live " + " ".join(options))
            self.assertNotIn("file", document)

    def test_json_read_back_is_written_the_same(self):
        raptor = [d for d in self.dumps if "RaptorLake" in d][0]
        # One processor per document: without --all, which would read them all.
        for options in (["-l"], ["-l", "-s"]):
            (first,) = self.documents(*options, raptor)
            with tempfile.NamedTemporaryFile("w", suffix=".json") as saved:
                json.dump(first, saved)
                saved.flush()
                (again,) = self.documents(*options, saved.name)
            self.assertValid(again, "read back")
            first.pop("file")
            again.pop("file")
            self.assertEqual(again, first)

    def test_a_stick_files_comparison(self):
        # A boot stick's file ends its report with its comparison with the
        # stick's earlier report: the JSON carries it, and reads it back.
        report = self.run_tool("--crlf", self.dumps[0])
        cases = [
            (["Changed since \\tarvik\\GenuineIntel-000506E3-002.txt:", "  Machine state",
              "  Microcode revision: 000000F0 -> 000000F1"],
             {"outcome": "changed", "with": "\\tarvik\\GenuineIntel-000506E3-002.txt",
              "lines": ["  Machine state", "  Microcode revision: 000000F0 -> 000000F1"]}),
            (["Unchanged since \\tarvik\\GenuineIntel-000506E3-001.txt."],
             {"outcome": "unchanged", "with": "\\tarvik\\GenuineIntel-000506E3-001.txt", "lines": []}),
            (["Not compared: \\tarvik\\GenuineIntel-000506E3-001.txt does not read as a report (line 3)."],
             {"outcome": "not compared", "with": "\\tarvik\\GenuineIntel-000506E3-001.txt", "reason": "line 3"}),
        ]
        for lines, member in cases:
            with tempfile.NamedTemporaryFile("w", suffix=".txt", newline="") as saved:
                saved.write(report + "".join(line + "\r\n" for line in lines))
                saved.flush()
                (document,) = self.documents(saved.name)
            self.assertValid(document, lines[0])
            self.assertEqual(document.get("comparison"), member)
            with tempfile.NamedTemporaryFile("w", suffix=".json") as saved:
                json.dump(document, saved)
                saved.flush()
                (again,) = self.documents(saved.name)
            self.assertEqual(again.get("comparison"), member, "read back")
        bad = dict(document, comparison={"outcome": "changed", "with": "\\tarvik\\x.txt"})
        self.assertInvalid(bad, "a change without its lines")

    def test_crlf_ends_the_line_only(self):
        text = self.run_tool("--json", "--crlf", self.dumps[0])
        self.assertTrue(text.endswith("}\r\n"))
        self.assertValid(json.loads(text), "--crlf")

    def test_diff_documents(self):
        katmai, tanner = [next(d for d in self.dumps if name in d) for name in ("Katmai", "Tanner")]
        p55c, skylake = [next(d for d in self.dumps if name in d) for name in ("P55C", "00406E3_Skylake")]
        cases = [
            ([katmai, tanner], 1, False),
            (["-l", katmai, tanner], 1, False),
            ([skylake, skylake], 0, True),
            # Blocks that only one side has.
            ([p55c, skylake], 1, False),
            ([skylake, p55c], 1, False),
        ]
        for argv, status, identical in cases:
            (document,) = self.documents("--diff", *argv, status=status)
            self.assertValid(document, "--diff " + " ".join(argv))
            self.assertIs(document["identical"], identical)
        (document,) = self.documents("--diff", p55c, skylake, status=1)
        self.assertTrue(any("only" in block for block in document["blocks"]))
        # Against the live processor: the same or not, the same schema.
        live = subprocess.run([self.tool, "--json", "--diff", skylake], stdout=subprocess.PIPE)
        self.assertIn(live.returncode, (0, 1))
        self.assertValid(json.loads(live.stdout), "--diff FILE (live)")
        # The sections: the processors of two dumps (--all), and a machine
        # state one saved report holds and the other lacks (-m).
        raptor = next(d for d in self.dumps if "RaptorLake" in d)
        (document,) = self.documents("--diff", "--all", raptor, skylake, status=1)
        self.assertValid(document, "--diff --all")
        self.assertEqual([s["section"] for s in document["sections"]], ["Logical processors"])
        report = self.run_tool(skylake)
        with tempfile.TemporaryDirectory() as folder:
            plain, machine = os.path.join(folder, "plain.txt"), os.path.join(folder, "machine.txt")
            with open(plain, "w") as f:
                f.write(report)
            with open(machine, "w") as f:
                f.write(report + "Machine state\n  Microcode revision: 000000F0\n"
                        "  MSRs: not readable (permission denied: run as root)\n")
            (document,) = self.documents("--diff", "-m", plain, machine)
            self.assertValid(document, "--diff -m, one side without the machine state")
            self.assertEqual(document["not_compared"], [{"section": "Machine state", "only": "b"}])

    def test_every_option_is_covered(self):
        listed = re.findall(r"^  (--[a-z-]+)", self.run_tool("--help"), re.M)
        self.assertIn("--json", listed)
        self.assertEqual(sorted(set(listed) - set(COVERED)), [],
                         "options of --help that this test does not cover yet: add them to COVERED")

    def test_missing_members_wrong_types_and_strange_members_are_rejected(self):
        raptor = [d for d in self.dumps if "RaptorLake" in d][0]
        (report,) = self.documents("--all", "--check", raptor)
        katmai, tanner = [next(d for d in self.dumps if name in d) for name in ("Katmai", "Tanner")]
        (diff,) = self.documents("--diff", katmai, tanner, status=1)
        self.assertValid(report, "the report itself")
        self.assertValid(diff, "the diff itself")
        # A microcode finding (-m, -a with two revisions) names its processors alone.
        microcode = copy.deepcopy(report)
        microcode["check"]["findings"] = [{"rule": "microcode", "processors": [1]}]
        self.assertValid(microcode, "a microcode finding")

        def changed(document, edit):
            copied = copy.deepcopy(document)
            edit(copied)
            return copied

        def delete(path):
            def edit(document):
                *parents, last = path
                for key in parents:
                    document = document[key]
                del document[last]
            return edit

        def put(path, value):
            def edit(document):
                *parents, last = path
                for key in parents:
                    document = document[key]
                document[last] = value
            return edit

        kind = next(i for i, s in enumerate(report["sections"]) if "marked" in s)
        cases = [
            (report, delete(["banner"]), "a report without its banner"),
            (report, delete(["blocks"]), "a report without blocks"),
            (report, delete(["blocks", 0, "header"]), "a block without its header"),
            (report, delete(["blocks", 0, "fields"]), "a block without fields"),
            (report, delete(["blocks", 1, "hex"]), "registers without their hex text"),
            (report, delete(["blocks", 0, "fields", 0, "value"]), "a field without its value"),
            (report, delete(["sections", 0, "title"]), "a section without its title"),
            (report, put(["blocks", 0, "leaf"], "0"), "a leaf as text"),
            (report, put(["blocks", 0, "leaf"], -1), "a negative leaf"),
            (report, put(["blocks", 0, "registers", "eax"], 2 ** 32), "a register beyond 32 bits"),
            (report, put(["blocks", 0, "hex", "eax"], "0000001g"), "a register's hex that is no hex"),
            (report, put(["blocks", 0, "fields", 0, "register"], "Esi"), "a field of no register"),
            (report, put(["blocks", 0, "values", "Signature"], ["GenuineIntel"]), "a value as a list"),
            (report, put(["sections", kind, "marked", 0, "marker"], "!"), "a marker that is neither > nor <"),
            (report, put(["blocks"], {}), "blocks as an object"),
            (report, put(["blocks", 0, "registers", "esi"], 0), "a register the tool never writes"),
            (report, put(["extra"], 1), "a member the tool never writes"),
            (report, put(["check", "level"], "x86-64-v5"), "a level that does not exist"),
            (report, delete(["check", "lacks"]), "a check without its lacks"),
            (report, put(["check", "findings"], [{"rule": "requires", "feature": "avx2", "requires": "avx"}]),
             "a finding without its processors"),
            (report, put(["check", "findings"], [{"rule": "shape", "processors": [0]}]), "a rule that does not exist"),
            (report, put(["check", "findings"], [{"rule": "microcode"}]), "a microcode finding without its processors"),
            (report, put(["check", "findings"], [{"rule": "microcode", "leaf": 1, "processors": [1]}]),
             "a microcode finding with a uniform finding's keys"),
            (diff, delete(["identical"]), "a diff without identical"),
            (diff, delete(["blocks", 0, "changes", 0, "b"]), "a change without its b side"),
            (diff, put(["identical"], "false"), "identical as text"),
            (diff, put(["identical"], True), "identical with differences listed"),
            (diff, put(["blocks", 0, "only"], "a"), "a block both only on one side and changed"),
            (diff, put(["blocks", 0, "changes"], []), "a changed block with no change"),
            (diff, put(["sections"], [{"section": "Machine state", "changes": []}]), "a section with no change"),
            (diff, put(["sections"], [{"section": "Machine state", "changes": [{"label": "x", "a": 1}]}]),
             "a section's change without its b side"),
            (diff, put(["not_compared"], [{"section": "Machine state"}]), "a section not compared without its side"),
            (diff, put(["blocks", 0, "header"], "Raw answer"), "a block header that is no name"),
        ]
        for document, edit, what in cases:
            with self.subTest(what):
                self.assertInvalid(changed(document, edit), what)


if __name__ == "__main__":
    support.main(sys.modules[__name__])
