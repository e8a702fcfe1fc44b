#!/usr/bin/python3
"""The generator of the speculation section's tables: every row of the
repository's speculation.csv resolves, the rows it refuses name their line,
and the command writes nothing for a broken row."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import generate_speculation_rules as gen  # noqa: E402
import generate_further_leaves as fields  # noqa: E402

FIELDS_PATH = os.path.join(ROOT, "third_party", "x86-cpuid-db", "cpuid-fields.csv")
CSV_PATH = os.path.join(ROOT, "third_party", "cpuid-checks", "speculation.csv")

FIELDS = """\
       0x1,         0,  ecx,      31,    guest_status           , Guest
       0x7,         0,  edx,      10,    md_clear               , VERW
       0x7,         0,  edx,      29,    arch_capabilities      , MSR
       0x7,       1:0,  edx,      26,    spec_ctrl              , IBRS
"""
SMALL = """\
# a comment
bit, cpuid, 0x7, 0, edx, 10, md_clear, x86-cpuid-db, intel, control, mds
bit, cpuid, 0x7, 0, edx, 29, arch_capabilities, x86-cpuid-db, intel, msr, -
bit, cpuid, 0x80000021, 0, ecx, 1, tsa_sq_no, linux, amd, not-affected, mds
bit, msr, 0x10a, -, -, 5, MDS_NO, linux, intel, not-affected, mds
bit, msr, 0x10a, -, -, 62, ITS_NO, linux, intel, not-affected, mds
class, mds, intel, MDS_NO | !md_clear & tsa_sq_no, ITS_NO, md_clear, amd hygon
"""


def build(text=SMALL):
    return gen.build(fields.parse(FIELDS, "fields.csv"), text)


class Generator(unittest.TestCase):
    def test_rows_resolve_to_queries_bits_and_terms(self):
        t = build()
        self.assertEqual(t["queries"], [(0x1, 0), (0x7, 0), (0x80000021, 0)])
        self.assertEqual(t["bits"][3], ("MDS_NO", "msr", 0x10A, None, None, 5))
        self.assertEqual(t["classes"][0][2], [[("MDS_NO", False)], [("md_clear", True), ("tsa_sq_no", False)]])
        text = gen.render(t, "small")
        self.assertIn('{"ITS_NO", SpeculationSource::ArchCapabilities, 0, Eax, 62},', text)
        self.assertIn('{"tsa_sq_no", SpeculationSource::Cpuid, 2, Ecx, 1},', text)
        self.assertIn("{0, true, false},  // !md_clear", text)
        self.assertIn('{"mds", SpeculationVendor::Intel, {0, 3}, {3, 1}, {0, 1}},', text)
        self.assertIn("kSpeculationArchCapabilities = 1;", text)
        self.assertIn('kSpeculationGuestStatus = {"guest_status", SpeculationSource::Cpuid, 0, Ecx, 31};', text)

    def test_rows_it_refuses_name_their_line(self):
        bit = "bit, cpuid, 0x7, 0, edx, 29, arch_capabilities, x86-cpuid-db, intel, msr, -\n"
        cases = [
            (bit + "bit, cpuid, 0x7, 0, edx, 11, md_clear, x86-cpuid-db, intel, control, -\n",
             "speculation.csv:2: the field table has no 'md_clear' at leaf 0x7 sub-leaf 0 edx bit 11 "
             "(it has it leaf 0x7 sub-leaf 0 edx bit 10)"),
            (bit + "bit, cpuid, 0x7, 1, edx, 10, md_clear, x86-cpuid-db, intel, control, -\n",
             "speculation.csv:2: the field table has no 'md_clear' at leaf 0x7 sub-leaf 1"),
            (bit + "bit, cpuid, 0x7, 0, edx, 12, nothing, x86-cpuid-db, intel, control, -\n",
             "speculation.csv:2: the field table has no 'nothing' at leaf 0x7 sub-leaf 0 edx bit 12 "
             "(it has it nowhere)"),
            (bit + "bit, cpuid, 0x7, 0, edx, 10, md_clear, x86-cpuid-db, intel, control\n",
             "speculation.csv:2: a bit row has 11 columns, found 10"),
            (bit + "bit, msr, 0x48, -, -, 0, IBRS, linux, intel, control, -\n",
             "speculation.csv:2: an msr row is of MSR 0x10a"),
            (bit + "bit, msr, 0x10a, -, -, 64, BIG, linux, intel, control, -\n",
             "speculation.csv:2: bit 64 is past 63"),
            (bit + "bit, cpuid, 0x7, 0, edx, 10, md_clear, x86-cpuid-db, arm, control, -\n",
             "speculation.csv:2: vendor 'arm' is not intel, amd or both"),
            (bit + "bit, cpuid, 0x7, 0, edx, 10, md_clear, x86-cpuid-db, intel, mitigation, -\n",
             "speculation.csv:2: kind 'mitigation' is not one of"),
            (bit + "bit, cpuid, 0x7, 0, edx, 10, md_clear, x86-cpuid-db, intel, control, nosuch\n",
             "speculation.csv:2: class 'nosuch' has no class row"),
            (bit + "class, mds, intel, MDS_NO, -, -, -\n",
             "speculation.csv:2: 'MDS_NO' in rule 'MDS_NO' is no bit row's name"),
            (bit + "class, mds, intel, -, -, md_clear, -\n",
             "speculation.csv:2: control 'md_clear' is no bit row's name"),
            (bit + "class, mds, intel, -, -, -, -\nclass, mds, intel, -, -, -, -\n",
             "speculation.csv:3: class id 'mds' is malformed or named twice"),
            ("bit, cpuid, 0x7, 0, edx, 10, md_clear, x86-cpuid-db, intel, control, -\n",
             "speculation.csv: no bit row 'arch_capabilities'"),
            (bit + "row, x\n", "speculation.csv:2: a row is a bit or a class row, not 'row'"),
        ]
        for text, message in cases:
            with self.subTest(message):
                with self.assertRaises(gen.RuleError) as caught:
                    build(text)
                self.assertTrue(str(caught.exception).startswith(message), str(caught.exception))

    def test_every_row_of_the_repository_table_resolves(self):
        with open(FIELDS_PATH, encoding="utf-8") as f:
            field_rows = fields.parse(f.read(), "cpuid-fields.csv")
        with open(CSV_PATH, encoding="utf-8") as f:
            text = f.read()
        t = gen.build(field_rows, text)
        rows = [line for line in text.splitlines() if line.startswith("bit, ")]
        self.assertEqual(len(t["bits"]), len(rows))
        self.assertEqual(len(t["classes"]), sum(line.startswith("class, ") for line in text.splitlines()))
        self.assertEqual([c[0] for c in t["classes"]][:3], ["meltdown", "spectre_v2", "ssb"])
        self.assertLess(gen.longest_line(t), 256)

    def test_the_command_writes_nothing_on_a_broken_row(self):
        with open(CSV_PATH, encoding="utf-8") as f:
            lines = f.read().splitlines(True)
        at = next(i for i, line in enumerate(lines) if line.startswith("bit, cpuid, 0x7, 0, edx, 10, md_clear"))
        lines[at] = lines[at].replace("edx, 10,", "edx, 12,")
        with tempfile.TemporaryDirectory() as tmp:
            csv = os.path.join(tmp, "speculation.csv")
            with open(csv, "w", encoding="utf-8") as f:
                f.writelines(lines)
            out = os.path.join(tmp, "SpeculationRules.inc")
            done = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "generate_speculation_rules.py"),
                                   FIELDS_PATH, csv, out], capture_output=True, text=True)
            self.assertEqual(done.returncode, 1)
            self.assertIn("speculation.csv:%d: the field table has no 'md_clear'" % (at + 1), done.stderr)
            self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
