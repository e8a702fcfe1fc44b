#!/usr/bin/python3
"""The generator of the check's rule tables: how it resolves short names,
the rows it refuses, and what the repository's rules give."""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import generate_check_rules as gen  # noqa: E402
import generate_further_leaves as fields  # noqa: E402

FIELDS = """\
       0x1,         0,  ecx,      27,    osxsave                , XSAVE enabled by OS
       0x1,         0,  ecx,      28,    avx                    , AVX
       0x1,         0,  ecx,      26,    xsave                  , XSAVE
       0x1,         0,  edx,      15,    cmov                   , CMOV
       0x1,         0,  eax,     3:0,    stepping               , Stepping ID
       0x7,         0,  ebx,       5,    avx2                   , AVX2
       0xd,         1,  eax,       3,    xsaves                 , XSAVES
0x80000001,         0,  edx,      15,    cmov                   , CMOV (AMD)
"""
RULES = {
    "levels.csv": "# level, name\nx86-64-v1, cmov\nx86-64-v3, avx\nx86-64-v3, avx2\n",
    "requires.csv": "avx2, avx\navx, xsave\n",
    "xsave.csv": "avx, xcr0, 2\nxsave, xss, 40\n",
    "uniform.csv": "0x1, 0, ecx, osxsave\n0x80000001, 0, edx,\n",
}


def build(**changes):
    texts = dict(RULES, **changes)
    return gen.build(fields.parse(FIELDS, "fields.csv"), texts)


class Generator(unittest.TestCase):
    def test_names_resolve_to_their_first_row_and_queries_cover_every_rule(self):
        t = build()
        self.assertEqual(t["bits"][0], ("cmov", 0x1, 0, "Edx", 15, 15))
        self.assertEqual(t["queries"], [(0x1, 0), (0x7, 0), (0xD, 0), (0xD, 1), (0x80000001, 0)])
        self.assertEqual(t["levels"], [(1, 0), (2, 1), (2, 2)])
        self.assertEqual(t["level_names"], ["x86-64-v1", "x86-64-v3"])
        self.assertEqual(t["uniform"], [(0x1, 0, "Ecx", 1 << 27), (0x80000001, 0, "Edx", 0)])
        text = gen.render(t, "small")
        self.assertIn('{"cmov", 0, Edx, 15},', text)
        self.assertIn("{1, XsaveRegister::Xcr0, 2},  // avx", text)
        self.assertIn("kCheckXssGate = %d;  // xsaves" % t["xss_gate"], text)

    def test_rows_it_refuses(self):
        cases = [
            ({"requires.csv": "avx2, avx512f\n"}, "requires.csv:1: 'avx512f' is no short name"),
            ({"requires.csv": "stepping, avx\n"}, "requires.csv:1: 'stepping' is bits 3:0, not one bit"),
            ({"xsave.csv": "avx, xmm, 2\n"}, "xsave.csv:1: register 'xmm' is neither xcr0 nor xss"),
            ({"xsave.csv": "avx, xcr0, 64\n"}, "xsave.csv:1: component 64 is past 63"),
            ({"levels.csv": "x86-64-v3, avx\nx86-64-v1, cmov\n"}, "levels.csv:2: x86-64-v1 after x86-64-v3"),
            ({"levels.csv": "v1, cmov\n"}, "levels.csv:1: 'v1' is no level name"),
            ({"uniform.csv": "0x1, 0, ecx, avx2\n"}, "uniform.csv:1: 'avx2' is not one bit of this register"),
            ({"requires.csv": "avx2\n"}, "requires.csv:1: expected 2 columns, found 1"),
        ]
        for change, message in cases:
            with self.subTest(message):
                with self.assertRaises(gen.RuleError) as caught:
                    build(**change)
                self.assertTrue(str(caught.exception).startswith(message), str(caught.exception))

    def test_the_repository_rules(self):
        rules = os.path.join(ROOT, "third_party", "cpuid-checks")
        with open(os.path.join(ROOT, "third_party", "x86-cpuid-db", "cpuid-fields.csv"), encoding="utf-8") as f:
            field_rows = fields.parse(f.read(), "cpuid-fields.csv")
        texts = {}
        for name in RULES:
            with open(os.path.join(rules, name), encoding="utf-8") as f:
                texts[name] = f.read()
        t = gen.build(field_rows, texts)
        self.assertEqual(t["level_names"], ["x86-64-v1", "x86-64-v2", "x86-64-v3", "x86-64-v4"])
        self.assertEqual((len(t["levels"]), len(t["requires"]), len(t["xsave"]), len(t["uniform"])),
                         (28, 67, 17, 13))
        self.assertEqual(t["uniform"][0], (0x1, 0, "Ecx", 1 << 27))

    def test_the_command_writes_nothing_on_a_bad_rule(self):
        with tempfile.TemporaryDirectory() as tmp:
            csv = os.path.join(tmp, "fields.csv")
            with open(csv, "w") as f:
                f.write(FIELDS)
            for name, text in dict(RULES, **{"requires.csv": "nothing, avx\n"}).items():
                with open(os.path.join(tmp, name), "w") as f:
                    f.write(text)
            out = os.path.join(tmp, "CheckRules.inc")
            done = subprocess.run([sys.executable, os.path.join(ROOT, "scripts", "generate_check_rules.py"),
                                   csv, tmp, out], capture_output=True, text=True)
            self.assertEqual(done.returncode, 1)
            self.assertIn("requires.csv:1: 'nothing' is no short name", done.stderr)
            self.assertFalse(os.path.exists(out))


if __name__ == "__main__":
    unittest.main()
