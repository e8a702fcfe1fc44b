#!/usr/bin/python3
"""The generator of the further leaves' catalogue rows: what it makes of a
small table, the errors it refuses to guess past, and what the repository's
table gives."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import generate_further_leaves as gen  # noqa: E402

CSV = os.path.join(ROOT, "third_party", "x86-cpuid-db", "cpuid-fields.csv")
SMALL = """\
# SPDX-License-Identifier: CC0-1.0
# Generator: x86-cpuid-db v0.9
# A comment line, and a blank one:

         1,         0,  eax,     3:0,    stepping               , Stepping ID
      0x18,      31:0,  eax,    31:0,    tlb_max_subleaf        , Max cpuid 0x18 subleaf
      0x18,      31:0,  ebx,       0,    tlb_4k_page            , TLB 4KB-page entries, supported
      0x1d,         0,  eax,    31:0,    amx_max_palette        , Highest palette ID / subleaf ID
      0x1d,         1,  eax,    15:0,    amx_palette_size       , AMX palette total tiles size, in bytes
      0x1d,         2,  eax,    15:0,    amx_palette_size       , AMX palette total tiles size, in bytes
0x80000023,         0,  ebx,    15:0,    mem_hmk_avail_keys     , MEM-HMK mode
"""
SMALL_NAMES = {0x18: "CPUID_A", 0x1D: "CPUID_B", 0x80000023: "CPUID_C"}


class Generator(unittest.TestCase):
    def render_small(self):
        return gen.render(gen.further_tables(gen.parse(SMALL, "small.csv"), SMALL_NAMES), "small.csv",
                          gen.table_version(SMALL, "small.csv"))

    def test_rows_group_sub_leaves_with_the_same_fields(self):
        _, rows = self.render_small()
        self.assertEqual(rows.splitlines()[1:], [
            "FurtherLeafRow(kLeaf00000018Name, 0x00000018, kLeaf00000018SubLeaf00Fields, 0x00, 0x1F, "
            "HeaderForm::SubLeaf),",
            "FurtherLeafRow(kLeaf0000001DName, 0x0000001D, kLeaf0000001DSubLeaf00Fields, 0x00, 0x00, "
            "HeaderForm::SubLeaf),",
            "FurtherLeafRow(kLeaf0000001DName, 0x0000001D, kLeaf0000001DSubLeaf01Fields, 0x01, 0x02, "
            "HeaderForm::SubLeaf),",
            "FurtherLeafRow(kLeaf80000023Name, 0x80000023, kLeaf80000023Fields, 0x00, 0x00, HeaderForm::Leaf),",
        ])

    def test_fields_keep_the_table_order_and_its_bits(self):
        fields, _ = self.render_small()
        self.assertIn('constexpr CHAR8 kLeaf0000001DName[] = "CPUID_B";\n', fields)
        self.assertIn("constexpr Field kLeaf00000018SubLeaf00Fields[] = {\n"
                      '    Bits(Eax, "tlb_max_subleaf", 31, 0),\n'
                      '    Flag(Ebx, "tlb_4k_page", 0),\n'
                      "};\n", fields)
        self.assertIn("constexpr Field kLeaf80000023Fields[] = {\n"
                      '    Bits(Ebx, "mem_hmk_avail_keys", 15, 0),\n'
                      "};\n", fields)
        # Leaf 1 is not a further leaf: none of its rows is generated.
        self.assertNotIn("stepping", fields)

    def test_the_version_is_the_headers_generator_line(self):
        fields, _ = self.render_small()
        self.assertIn('constexpr CHAR8 kFieldTableVersion[] = "x86-cpuid-db v0.9";\n', fields)
        for header in ("# SPDX-License-Identifier: CC0-1.0\n1, 0, eax, 3:0, s, d\n# Generator: late v1\n",
                       '# Generator: "quoted" v1\n', ""):
            with self.subTest(header=header):
                with self.assertRaisesRegex(gen.TableError, 'small.csv: no "# Generator: NAME VERSION" line'):
                    gen.table_version(header, "small.csv")

    def test_malformed_rows_are_errors_naming_their_line(self):
        cases = [
            ("0x18, 0, eax, 32:0, wide, d", "small.csv:1: bits 32:0 do not fit a 32-bit register"),
            ("0x18, 0, eax, 0:3, upside, d", "small.csv:1: bits '0:3' runs upwards"),
            ("0x18, 0, esi, 3:0, reg, d", "small.csv:1: unknown register 'esi'"),
            ("0x18, x, eax, 3:0, sub, d", "small.csv:1: sub-leaves 'x' is not a number"),
            ("0x18, 0, eax, 3:0", "small.csv:1: expected LEAF"),
            ("0x18, 0, eax, 3:0, bad-name, d", "small.csv:1: short name 'bad-name'"),
            ("0x18, 0, eax, 3:0, " + "n" * 42 + ", d", "small.csv:1: short name"),
            ("0x100000000, 0, eax, 3:0, big, d", "small.csv:1: leaf 0x100000000 is wider than 32 bits"),
        ]
        for line, message in cases:
            with self.subTest(line=line):
                with self.assertRaises(gen.TableError) as caught:
                    gen.parse(line + "\n", "small.csv")
                self.assertTrue(str(caught.exception).startswith(message), str(caught.exception))

    def test_a_named_leaf_without_rows_or_past_the_bound_is_an_error(self):
        rows = gen.parse("0x18, 0x40, eax, 3:0, high, d\n", "small.csv")
        with self.assertRaisesRegex(gen.TableError, "leaf 00000018 names sub-leaf 40, above the bound 3F"):
            gen.further_tables(rows, {0x18: "CPUID_A"})
        with self.assertRaisesRegex(gen.TableError, "no rows for leaf 00000019"):
            gen.further_tables(rows, {0x19: "CPUID_A"})

    def test_the_repository_table_gives_every_further_leaf(self):
        with open(CSV, encoding="utf-8") as f:
            tables = gen.further_tables(gen.parse(f.read(), CSV), gen.FURTHER_LEAF_NAMES)
        self.assertEqual(sorted({t[0] for t in tables}), sorted(gen.FURTHER_LEAF_NAMES))
        self.assertEqual(sum(len(t[5]) for t in tables), 368)
        names = list(gen.FURTHER_LEAF_NAMES.values())
        self.assertEqual(len(names), len(set(names)))

    def test_the_command_writes_nothing_on_a_bad_table(self):
        with tempfile.TemporaryDirectory() as tmp:
            bad = os.path.join(tmp, "bad.csv")
            with open(bad, "w") as f:
                f.write("0x18, 0, eax, 40:0, wide, d\n")
            out = [os.path.join(tmp, "f.inc"), os.path.join(tmp, "r.inc")]
            done = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "generate_further_leaves.py"),
                                   bad] + out, stderr=subprocess.PIPE)
            self.assertEqual(done.returncode, 1)
            self.assertIn(b"bad.csv:1: bits 40:0 do not fit", done.stderr)
            self.assertFalse(any(os.path.exists(p) for p in out))


if __name__ == "__main__":
    unittest.main()
