#!/usr/bin/python3
"""Generates the speculation section's tables (tarvik -s, --speculation)
from speculation.csv and the x86-cpuid-db field table.

    generate_speculation_rules.py FIELDS_CSV SPECULATION_CSV OUT

SPECULATION_CSV (third_party/cpuid-checks/speculation.csv) holds bit rows
and class rows; its header gives the columns. Every CPUID bit row whose
name_from is x86-cpuid-db must stand in FIELDS_CSV at the same leaf,
sub-leaf, register and bit under that short name; a row named from Linux
keeps its own position. Every name a class row uses must be a bit row's.
OUT gets the (leaf, sub-leaf) queries the bits need, in leaf order, the
bits in the CSV's order, the rules' terms and the classes in the CSV's
order. A malformed row, an unknown name or a bit the field table puts
elsewhere is an error naming its line, and nothing is written.
"""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate_further_leaves as fields  # noqa: E402
import rule_tables  # noqa: E402
from rule_tables import RuleError, csv_rows  # noqa: E402

# The one MSR the table's msr rows may name, and the CPUID bit that says it
# exists (read it only then).
PROGRAM = "generate_speculation_rules.py"
ARCH_CAPABILITIES_MSR = 0x10A
ARCH_CAPABILITIES_BIT = "arch_capabilities"
# The hypervisor line's bit, by its field table name.
GUEST_STATUS = "guest_status"
VENDORS = {"intel": "Intel", "amd": "Amd", "both": "Both"}
KINDS = {"control", "not-affected", "affected", "hint", "msr", "scope"}
NAME_FROM = {"x86-cpuid-db", "linux"}
CPUID_NAME = re.compile(r"^[a-z0-9_]+$")
MSR_NAME = re.compile(r"^[A-Z0-9_]+$")
CLASS_ID = re.compile(r"^[a-z0-9_]+$")
# The section's line for a class: "  ID: not affected (NAMES); controls: NAMES".
LINE_LEAD = len("  ") + len(": ")
VERDICT_WORDS = max(len("not affected ()"), len("affected ()"), len("unknown from the bits"))
CONTROLS_LEAD = len("; controls: ")


def positions(field_rows):
    """short name -> the one-bit positions (leaf, first sub, last sub, register, bit) it stands at."""
    at = {}
    for leaf, first_sub, last_sub, register, high, low, label in field_rows:
        if high == low:
            at.setdefault(label, []).append((leaf, first_sub, last_sub, register, low))
    return at


def parse_rule(text, names, where):
    """[[(name, clear)]] from "A & !B | C"; [] for "-"."""
    if text == "-":
        return []
    alternatives = []
    for alternative in text.split("|"):
        terms = []
        for term in alternative.split("&"):
            term = term.strip()
            clear = term.startswith("!")
            name = term[1:].strip() if clear else term
            if name not in names:
                raise RuleError("%s: %r in rule %r is no bit row's name" % (where, name, text))
            terms.append((name, clear))
        alternatives.append(terms)
    return alternatives


def build(field_rows, text, name="speculation.csv"):
    at = positions(field_rows)
    bits, names, classes, bit_classes = [], {}, [], []
    for where, row in csv_rows(text, name):
        kind = row[0]
        if kind == "bit":
            if len(row) != 11:
                raise RuleError("%s: a bit row has 11 columns, found %d" % (where, len(row)))
            _, source, leaf, sub, register, bit, bit_name, name_from, vendor, bit_kind, concerns = row
            if source == "cpuid":
                leaf = fields.number(leaf, "leaf", where)
                sub = fields.number(sub, "sub-leaf", where)
                reg = fields.REGISTERS.get(register)
                if reg is None:
                    raise RuleError("%s: unknown register %r" % (where, register))
                number = fields.number(bit, "bit", where)
                if number > 31:
                    raise RuleError("%s: bit %d is past 31" % (where, number))
                if not CPUID_NAME.match(bit_name):
                    raise RuleError("%s: a CPUID bit's name %r is not lower case" % (where, bit_name))
            elif source == "msr":
                if fields.number(leaf, "MSR", where) != ARCH_CAPABILITIES_MSR or sub != "-" or register != "-":
                    raise RuleError("%s: an msr row is of MSR 0x10a, with sub-leaf and register \"-\"" % where)
                leaf, sub, reg = ARCH_CAPABILITIES_MSR, None, None
                number = fields.number(bit, "bit", where)
                if number > 63:
                    raise RuleError("%s: bit %d is past 63" % (where, number))
                if not MSR_NAME.match(bit_name):
                    raise RuleError("%s: an MSR bit's name %r is not upper case" % (where, bit_name))
            else:
                raise RuleError("%s: source %r is neither cpuid nor msr" % (where, source))
            if name_from not in NAME_FROM:
                raise RuleError("%s: name_from %r is neither x86-cpuid-db nor linux" % (where, name_from))
            if source == "cpuid" and name_from == "x86-cpuid-db":
                found = at.get(bit_name, [])
                if not any(p[0] == leaf and p[1] <= sub <= p[2] and p[3] == reg and p[4] == number for p in found):
                    elsewhere = ", ".join("leaf 0x%x sub-leaf %d %s bit %d" % (p[0], p[1], p[3].lower(), p[4])
                                          for p in found) or "nowhere"
                    raise RuleError("%s: the field table has no %r at leaf 0x%x sub-leaf %d %s bit %d (it has it %s)"
                                    % (where, bit_name, leaf, sub, register, number, elsewhere))
            if vendor not in VENDORS:
                raise RuleError("%s: vendor %r is not intel, amd or both" % (where, vendor))
            if bit_kind not in KINDS:
                raise RuleError("%s: kind %r is not one of %s" % (where, bit_kind, ", ".join(sorted(KINDS))))
            if bit_name in names:
                raise RuleError("%s: bit %r is named twice" % (where, bit_name))
            names[bit_name] = len(bits)
            bits.append((bit_name, source, leaf, sub, reg, number))
            bit_classes.append((where, [] if concerns == "-" else concerns.split()))
        elif kind == "class":
            if len(row) != 7:
                raise RuleError("%s: a class row has 7 columns, found %d" % (where, len(row)))
            _, class_id, vendor, not_affected, affected, controls, _vendor_wide = row
            if not CLASS_ID.match(class_id) or any(c[0] == class_id for c in classes):
                raise RuleError("%s: class id %r is malformed or named twice" % (where, class_id))
            if vendor not in VENDORS:
                raise RuleError("%s: vendor %r is not intel, amd or both" % (where, vendor))
            control_names = [] if controls == "-" else controls.split()
            for control in control_names:
                if control not in names:
                    raise RuleError("%s: control %r is no bit row's name" % (where, control))
            classes.append((class_id, vendor, parse_rule(not_affected, names, where),
                            parse_rule(affected, names, where), control_names))
        else:
            raise RuleError("%s: a row is a bit or a class row, not %r" % (where, kind))
    ids = {c[0] for c in classes}
    for where, concerns in bit_classes:
        for class_id in concerns:
            if class_id not in ids:
                raise RuleError("%s: class %r has no class row" % (where, class_id))
    if ARCH_CAPABILITIES_BIT not in names:
        raise RuleError("%s: no bit row %r, which gates the msr rows" % (name, ARCH_CAPABILITIES_BIT))
    guest = [p for p in at.get(GUEST_STATUS, []) if p[1] == 0]
    if not guest:
        raise RuleError("the field table has no one-bit %r" % GUEST_STATUS)
    guest = (guest[0][0], 0, guest[0][3], guest[0][4])
    queries = sorted({(b[2], b[3]) for b in bits if b[1] == "cpuid"} | {guest[:2]})
    return {"queries": queries, "bits": bits, "names": names, "classes": classes, "guest": guest}


def longest_line(t):
    longest = 0
    for class_id, _, not_affected, affected, controls in t["classes"]:
        terms = [sum(len(n) + (1 if clear else 0) + 1 for n, clear in a) for a in not_affected + affected]
        verdict = max([VERDICT_WORDS] + [len("not affected ()") + n for n in terms])
        listed = CONTROLS_LEAD + sum(len(c) + 1 for c in controls) if controls else 0
        longest = max(longest, LINE_LEAD + len(class_id) + verdict + listed)
    return longest


def render(t, sources):
    header = rule_tables.Header(PROGRAM, sources)
    table = header.table
    query = header.queries(t["queries"], "Every (leaf, sub-leaf) a CPUID bit is read from, in leaf order.",
                           "SpeculationQuery kSpeculationQueries")

    def bit_row(name, source, leaf, sub, reg, number):
        if source == "cpuid":
            return '{"%s", SpeculationSource::Cpuid, %d, %s, %d},' % (name, query[(leaf, sub)], reg, number)
        return '{"%s", SpeculationSource::ArchCapabilities, 0, Eax, %d},' % (name, number)

    table("The bit rows in the CSV's order: name, source, query (kSpeculationQueries), register, bit.",
          "SpeculationBit kSpeculationBits", [bit_row(*bit) for bit in t["bits"]])
    header.add("\n// IA32_ARCH_CAPABILITIES exists (kSpeculationBits): its bits read as zeros without it.\n")
    header.add("inline constexpr UINT8 kSpeculationArchCapabilities = %d;\n" % t["names"][ARCH_CAPABILITIES_BIT])
    leaf, sub, reg, number = t["guest"]
    header.add("// %s: under a hypervisor.\n" % GUEST_STATUS)
    header.add("inline constexpr SpeculationBit kSpeculationGuestStatus = "
               '{"%s", SpeculationSource::Cpuid, %d, %s, %d};\n' % (GUEST_STATUS, query[(leaf, sub)], reg, number))
    terms, controls, rows_out = [], [], []

    def span(alternatives):
        first = len(terms)
        for alternative in alternatives:
            for i, (name, clear) in enumerate(alternative):
                terms.append((t["names"][name], clear, i == len(alternative) - 1, name))
        return first, len(terms) - first

    for class_id, vendor, not_affected, affected, control_names in t["classes"]:
        n = span(not_affected)
        a = span(affected)
        c = (len(controls), len(control_names))
        controls.extend((t["names"][name], name) for name in control_names)
        rows_out.append((class_id, vendor, n, a, c))
    table("The rules' terms: bit (kSpeculationBits), clear, last of its alternative.",
          "SpeculationTerm kSpeculationTerms",
          ["{%d, %s, %s},  // %s%s" % (bit, "true" if clear else "false", "true" if last else "false",
                                       "!" if clear else "", name) for bit, clear, last, name in terms])
    table("The classes' controls (kSpeculationBits).", "UINT8 kSpeculationControls",
          ["%d,  // %s" % control for control in controls])
    table("id, vendor, not affected when, affected when, controls: {first, count} of the tables above.",
          "SpeculationClass kSpeculationClasses",
          ['{"%s", SpeculationVendor::%s, {%d, %d}, {%d, %d}, {%d, %d}},'
           % (class_id, VENDORS[vendor], n[0], n[1], a[0], a[1], c[0], c[1]) for class_id, vendor, n, a, c in rows_out])
    header.add("\n// The longest line a class can print, in characters.\n")
    header.add("inline constexpr UINTN kSpeculationLongestLine = %d;\n" % longest_line(t))
    return header.text()


def read_and_build(field_rows, csv_path):
    return build(field_rows, fields.read_text(csv_path), os.path.basename(csv_path))


def main(argv):
    return rule_tables.main(argv, __doc__, PROGRAM, read_and_build, render,
                            "third_party/cpuid-checks/speculation.csv and third_party/x86-cpuid-db/cpuid-fields.csv")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
