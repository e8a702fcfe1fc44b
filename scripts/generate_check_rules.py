#!/usr/bin/python3
"""Generates the check's rule tables (tarvik -c, --check) from the rule CSVs
and the x86-cpuid-db field table.

    generate_check_rules.py FIELDS_CSV RULES_DIR OUT

RULES_DIR holds levels.csv, requires.csv, xsave.csv and uniform.csv
(third_party/cpuid-checks). Every short name there is resolved against
FIELDS_CSV: a name that stands in several rows means its first (cmov and
cx8 are leaf 0x01's and 0x80000001's), and a feature must be one bit. OUT
gets the (leaf, sub-leaf) queries the rules read, in leaf order, and one
constexpr table per rule, in the CSVs' row order. A malformed row or an
unknown name is an error naming its line, and nothing is written.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate_further_leaves as fields  # noqa: E402
import rule_tables  # noqa: E402
from rule_tables import RuleError, csv_rows  # noqa: E402

# The xsave rule reads XCR0's components from leaf 0xD sub-leaf 0, XSS's
# from sub-leaf 1, and XSS's only when this feature is set.
PROGRAM = "generate_check_rules.py"
XSAVE_LEAF = 0x0D
XSAVE_SUB_LEAVES = {"xcr0": 0, "xss": 1}
XSS_GATE = "xsaves"
LEVEL_NAME = re.compile(r"^x86-64-v[1-9]$")
SHORT_NAME = re.compile(r"^[A-Za-z0-9_]+$")


def cells(where, row, count):
    if len(row) != count:
        raise RuleError("%s: expected %d columns, found %d" % (where, count, len(row)))
    return row


class Bits:
    """The short names of the field table, each resolved to its first row."""

    def __init__(self, field_rows):
        self.first = {}
        for leaf, first_sub, last_sub, register, high, low, label in field_rows:
            self.first.setdefault(label, (leaf, first_sub, register, high, low))
        self.used = []  # names in first-use order
        self.index = {}

    def bit(self, name, where):
        if name not in self.first:
            raise RuleError("%s: %r is no short name of the field table" % (where, name))
        leaf, sub, register, high, low = self.first[name]
        if high != low:
            raise RuleError("%s: %r is bits %d:%d, not one bit" % (where, name, high, low))
        if name not in self.index:
            self.index[name] = len(self.used)
            self.used.append(name)
        return self.index[name]


def build(field_rows, texts):
    """The tables, from the field table's rows and the four rule files' texts."""
    bits = Bits(field_rows)
    levels, level_names = [], []
    for where, row in csv_rows(texts["levels.csv"], "levels.csv"):
        level, name = cells(where, row, 2)
        if not LEVEL_NAME.match(level):
            raise RuleError("%s: %r is no level name" % (where, level))
        if level not in level_names:
            if level_names and level < level_names[-1]:
                raise RuleError("%s: %s after %s" % (where, level, level_names[-1]))
            level_names.append(level)
        levels.append((level_names.index(level) + 1, bits.bit(name, where)))
    requires = []
    for where, row in csv_rows(texts["requires.csv"], "requires.csv"):
        feature, needed = cells(where, row, 2)
        requires.append((bits.bit(feature, where), bits.bit(needed, where)))
    xsave = []
    for where, row in csv_rows(texts["xsave.csv"], "xsave.csv"):
        feature, register, component = cells(where, row, 3)
        if register not in XSAVE_SUB_LEAVES:
            raise RuleError("%s: register %r is neither xcr0 nor xss" % (where, register))
        number = fields.number(component, "component", where)
        if number > 63:
            raise RuleError("%s: component %d is past 63" % (where, number))
        xsave.append((bits.bit(feature, where), register, number))
    xss_gate = bits.bit(XSS_GATE, "the xss rule")
    uniform = []
    for where, row in csv_rows(texts["uniform.csv"], "uniform.csv"):
        leaf, sub, register, left_out = cells(where, row, 4)
        leaf = fields.number(leaf, "leaf", where)
        sub = fields.number(sub, "sub-leaf", where)
        register = fields.REGISTERS.get(register.lower())
        if register is None:
            raise RuleError("%s: unknown register %r" % (where, row[2]))
        mask = 0
        for name in left_out.split():
            if not SHORT_NAME.match(name) or name not in bits.first:
                raise RuleError("%s: %r is no short name of the field table" % (where, name))
            bit_leaf, bit_sub, bit_register, high, low = bits.first[name]
            if (bit_leaf, bit_sub, bit_register) != (leaf, sub, register) or high != low:
                raise RuleError("%s: %r is not one bit of this register" % (where, name))
            mask |= 1 << low
        uniform.append((leaf, sub, register, mask))

    # Every (leaf, sub-leaf) a rule reads, in leaf order.
    queries = {(bits.first[name][0], bits.first[name][1]) for name in bits.used}
    queries |= {(XSAVE_LEAF, sub) for sub in XSAVE_SUB_LEAVES.values()}
    queries |= {(leaf, sub) for leaf, sub, _, _ in uniform}
    queries = sorted(queries)
    return {
        "queries": queries,
        "bits": [(name,) + bits.first[name] for name in bits.used],
        "level_names": level_names,
        "levels": levels,
        "requires": requires,
        "xsave": xsave,
        "xss_gate": xss_gate,
        "uniform": uniform,
    }


def render(t, sources):
    header = rule_tables.Header(PROGRAM, sources)
    table = header.table
    query = header.queries(t["queries"], "Every (leaf, sub-leaf) a rule reads, in leaf order.",
                           "CheckQuery kCheckQueries")

    def name(bit):
        return t["bits"][bit][0]

    table("The bits the rules name: short name, query (kCheckQueries), register, bit.", "CheckBit kCheckBits",
          ['{"%s", %d, %s, %d},' % (n, query[(leaf, sub)], register, low)
           for n, leaf, sub, register, high, low in t["bits"]])
    table(None, "const CHAR8 *kCheckLevelNames", ['"%s",' % n for n in t["level_names"]])
    table("level (1 = kCheckLevelNames[0]), bit (kCheckBits)", "CheckLevelRow kCheckLevels",
          ["{%d, %d},  // %s" % (level, bit, name(bit)) for level, bit in t["levels"]])
    table("feature, the feature it requires (kCheckBits)", "CheckRequiresRow kCheckRequires",
          ["{%d, %d},  // %s, %s" % (feature, needed, name(feature), name(needed))
           for feature, needed in t["requires"]])
    table("feature (kCheckBits), register, component", "CheckXsaveRow kCheckXsave",
          ["{%d, XsaveRegister::%s, %d},  // %s" % (feature, register.capitalize(), component, name(feature))
           for feature, register, component in t["xsave"]])
    header.add("\n// XSS's components are needed only when this bit (kCheckBits) is set.\n")
    header.add("inline constexpr UINT16 kCheckXssGate = %d;  // %s\n" % (t["xss_gate"], XSS_GATE))
    header.add("inline constexpr UINT16 kCheckXsaveQueries[] = {%s};  // XCR0's, XSS's\n" % ", ".join(
        str(query[(XSAVE_LEAF, XSAVE_SUB_LEAVES[r])]) for r in ("xcr0", "xss")))
    table("query (kCheckQueries), register, the bits left out", "CheckUniformRow kCheckUniform",
          ["{%d, %s, 0x%08X}," % (query[(leaf, sub)], register, mask) for leaf, sub, register, mask in t["uniform"]])
    return header.text()


RULE_FILES = ("levels.csv", "requires.csv", "xsave.csv", "uniform.csv")


def read_and_build(field_rows, rules_dir):
    texts = {}
    for name in RULE_FILES:
        texts[name] = fields.read_text(os.path.join(rules_dir, name))
    return build(field_rows, texts)


def main(argv):
    return rule_tables.main(argv, __doc__, PROGRAM, read_and_build, render,
                            "third_party/cpuid-checks/*.csv and third_party/x86-cpuid-db/cpuid-fields.csv")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
