#!/usr/bin/python3
"""Generates the catalogue rows of the further leaves (the leaves that the
report prints only with -l) from the x86-cpuid-db field table.

    generate_further_leaves.py CSV FIELDS_OUT ROWS_OUT

FIELDS_OUT gets one constexpr Field table for each run of sub-leaves of a
leaf that the CSV gives the same rows, in the CSV's row order; ROWS_OUT gets
one FurtherLeafRow(...) per table, in leaf order and then sub-leaf order,
for the catalogue to include in its row list, and kFieldTableVersion: the
table's version as its "# Generator:" line names it (tarvik --version shows
it). The header names are ours
(FURTHER_LEAF_NAMES below); everything else comes from the CSV as it stands.
A malformed row is an error naming its line, and nothing is written.
"""

import re
import sys

# The further leaves and their header names. A leaf of the CSV that is not
# listed here is one that the report has its own tables for.
FURTHER_LEAF_NAMES = {
    0x00000018: "CPUID_DETERMINISTIC_ADDRESS_TRANSLATION",
    0x00000019: "CPUID_KEY_LOCKER",
    0x0000001A: "CPUID_HYBRID_INFORMATION",
    0x0000001B: "CPUID_PCONFIG_INFORMATION",
    0x0000001C: "CPUID_LAST_BRANCH_RECORDS",
    0x0000001D: "CPUID_TILE_INFORMATION",
    0x0000001E: "CPUID_TMUL_INFORMATION",
    0x0000001F: "CPUID_V2_EXTENDED_TOPOLOGY",
    0x00000020: "CPUID_HISTORY_RESET",
    0x00000021: "CPUID_TRUST_DOMAIN_IDENTIFICATION",
    0x00000023: "CPUID_ARCHITECTURAL_PERFORMANCE_MONITORING_EXTENDED",
    0x40000000: "CPUID_HYPERVISOR_SIGNATURE",
    0x80000005: "CPUID_EXTENDED_L1_CACHE_TLB_INFO",
    0x8000000A: "CPUID_SVM_FEATURES",
    0x80000019: "CPUID_EXTENDED_TLB_1G_INFO",
    0x8000001A: "CPUID_PERFORMANCE_OPTIMIZATION",
    0x8000001B: "CPUID_IBS_FEATURES",
    0x8000001C: "CPUID_LIGHTWEIGHT_PROFILING",
    0x8000001D: "CPUID_CACHE_TOPOLOGY",
    0x8000001E: "CPUID_PROCESSOR_TOPOLOGY",
    0x8000001F: "CPUID_ENCRYPTED_MEMORY_CAPABILITIES",
    0x80000020: "CPUID_PLATFORM_QOS_ENFORCEMENT",
    0x80000021: "CPUID_EXTENDED_FEATURE_IDENTIFICATION_2",
    0x80000022: "CPUID_EXTENDED_PERFORMANCE_MONITORING",
    0x80000023: "CPUID_MULTI_KEY_ENCRYPTED_MEMORY",
    0x80000026: "CPUID_EXTENDED_CPU_TOPOLOGY",
    0x80860000: "CPUID_TRANSMETA_SIGNATURE",
    0x80860001: "CPUID_TRANSMETA_FEATURES",
    0x80860002: "CPUID_TRANSMETA_CMS_REVISION",
    0x80860003: "CPUID_TRANSMETA_INFORMATION_STRING1",
    0x80860004: "CPUID_TRANSMETA_INFORMATION_STRING2",
    0x80860005: "CPUID_TRANSMETA_INFORMATION_STRING3",
    0x80860006: "CPUID_TRANSMETA_INFORMATION_STRING4",
    0x80860007: "CPUID_TRANSMETA_LIVE_INFORMATION",
    0xC0000000: "CPUID_CENTAUR_FUNCTION",
    0xC0000001: "CPUID_CENTAUR_FEATURES",
}

# No sub-leaf walk goes above this (kMaxSubLeaf of the application).
MAX_SUB_LEAF = 0x3F
# The field label column (kMaxFieldLabelLength of the application).
MAX_LABEL = 41

REGISTERS = {"eax": "Eax", "ebx": "Ebx", "ecx": "Ecx", "edx": "Edx"}
NUMBER = re.compile(r"^(0x[0-9a-fA-F]+|[0-9]+)$")
LABEL = re.compile(r"^[A-Za-z0-9_]+$")
# "# Generator: x86-cpuid-db v1.0": the tool and the version that made the table.
GENERATOR = re.compile(r"^#\s*Generator:\s*([ -~]+?)\s*$")


class TableError(Exception):
    pass


def number(text, what, where):
    if not NUMBER.match(text):
        raise TableError("%s: %s %r is not a number" % (where, what, text))
    return int(text, 0)


def bit_range(text, what, where):
    """(high, low) of "HIGH:LOW" or of one number."""
    high, sep, low = text.partition(":")
    high = number(high.strip(), what, where)
    low = number(low.strip(), what, where) if sep else high
    if low > high:
        raise TableError("%s: %s %r runs upwards" % (where, what, text))
    return high, low


def parse(text, name):
    """The CSV's rows: (leaf, first sub-leaf, last sub-leaf, register, high bit, low bit, short name)."""
    rows = []
    for line_number, line in enumerate(text.splitlines(), 1):
        stripped = line.strip()
        if not stripped or stripped.startswith("#"):
            continue
        where = "%s:%d" % (name, line_number)
        # The long description may hold commas itself.
        parts = [p.strip() for p in stripped.split(",", 5)]
        if len(parts) < 5:
            raise TableError("%s: expected LEAF, SUBLEAVES, reg, bits, short_name[, description]" % where)
        leaf = number(parts[0], "leaf", where)
        if leaf > 0xFFFFFFFF:
            raise TableError("%s: leaf %s is wider than 32 bits" % (where, parts[0]))
        last_sub, first_sub = bit_range(parts[1], "sub-leaves", where)
        register = REGISTERS.get(parts[2].lower())
        if register is None:
            raise TableError("%s: unknown register %r" % (where, parts[2]))
        high, low = bit_range(parts[3], "bits", where)
        if high > 31:
            raise TableError("%s: bits %s do not fit a 32-bit register" % (where, parts[3]))
        label = parts[4]
        if not LABEL.match(label) or len(label) > MAX_LABEL:
            raise TableError("%s: short name %r is not 1 to %d letters, digits or _" % (where, label, MAX_LABEL))
        rows.append((leaf, first_sub, last_sub, register, high, low, label))
    return rows


def table_version(text, name):
    """The table's version from its header's "# Generator:" line."""
    for line in text.splitlines():
        if not line.strip():
            continue
        if not line.startswith("#"):
            break
        found = GENERATOR.match(line)
        if found and '"' not in found.group(1) and "\\" not in found.group(1):
            return found.group(1)
    raise TableError('%s: no "# Generator: NAME VERSION" line in the header' % name)


def further_tables(rows, names):
    """[(leaf, name, first sub-leaf, last sub-leaf, sub-leaf form, fields)] in leaf and sub-leaf order."""
    leaves = {}
    for row in rows:
        leaves.setdefault(row[0], []).append(row)
    missing = sorted(set(names) - set(leaves))
    if missing:
        raise TableError("the table has no rows for leaf %s" % ", ".join("%08X" % leaf for leaf in missing))
    tables = []
    for leaf in sorted(names):
        leaf_rows = leaves[leaf]
        top = max(row[2] for row in leaf_rows)
        if top > MAX_SUB_LEAF:
            raise TableError("leaf %08X names sub-leaf %X, above the bound %X" % (leaf, top, MAX_SUB_LEAF))
        sub_leaf_form = top > 0 or any(row[1] > 0 for row in leaf_rows)
        # Each sub-leaf takes the rows that name it, in table order; neighbours
        # with the same rows share one table.
        runs = []
        for sub in range(top + 1):
            fields = [row[3:] for row in leaf_rows if row[1] <= sub <= row[2]]
            if not fields:
                continue
            if runs and runs[-1][1] == sub - 1 and runs[-1][2] == fields:
                runs[-1][1] = sub
            else:
                runs.append([sub, sub, fields])
        for first, last, fields in runs:
            tables.append((leaf, names[leaf], first, last, sub_leaf_form, fields))
    return tables


def table_name(leaf, first, sub_leaf_form):
    return "kLeaf%08X%sFields" % (leaf, "SubLeaf%02X" % first if sub_leaf_form else "")


def render(tables, source, version):
    banner = "// Generated by scripts/generate_further_leaves.py from %s; do not edit.\n" % source
    fields_out = [banner, '\nconstexpr CHAR8 kFieldTableVersion[] = "%s";\n' % version]
    rows_out = [banner]
    # One name per leaf, which all its rows share.
    for leaf in sorted({t[0] for t in tables}):
        name = next(t[1] for t in tables if t[0] == leaf)
        fields_out.append('\nconstexpr CHAR8 kLeaf%08XName[] = "%s";\n' % (leaf, name))
    for leaf, name, first, last, sub_leaf_form, fields in tables:
        table = table_name(leaf, first, sub_leaf_form)
        fields_out.append("\nconstexpr Field %s[] = {\n" % table)
        for register, high, low, label in fields:
            if high == low:
                fields_out.append('    Flag(%s, "%s", %d),\n' % (register, label, low))
            else:
                fields_out.append('    Bits(%s, "%s", %d, %d),\n' % (register, label, high, low))
        fields_out.append("};\n")
        rows_out.append("FurtherLeafRow(kLeaf%08XName, 0x%08X, %s, 0x%02X, 0x%02X, HeaderForm::%s),\n" % (
            leaf, leaf, table, first, last, "SubLeaf" if sub_leaf_form else "Leaf"))
    return "".join(fields_out), "".join(rows_out)


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def command_paths(argv, doc):
    """A generator's three paths, or None after the usage (doc) where argv
    holds another count."""
    if len(argv) != 4:
        print(doc.strip(), file=sys.stderr)
        return None
    return argv[1:]


def main(argv):
    paths = command_paths(argv, __doc__)
    if paths is None:
        return 2
    csv_path, fields_path, rows_path = paths
    try:
        text = read_text(csv_path)
        tables = further_tables(parse(text, csv_path), FURTHER_LEAF_NAMES)
        version = table_version(text, csv_path)
    except (OSError, UnicodeDecodeError, TableError) as e:
        print("generate_further_leaves: %s" % e, file=sys.stderr)
        return 1
    fields, rows = render(tables, "third_party/x86-cpuid-db/cpuid-fields.csv", version)
    for path, content in ((fields_path, fields), (rows_path, rows)):
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(content)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
