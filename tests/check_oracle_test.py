#!/usr/bin/python3
"""tarvik --check --all --json against a second reading of the rules: this
script reads the rule CSVs and the dumps itself and applies rules.md as it
is written, on every dump of a folder and on copies of one dump mutated to
break each rule. Level, lacks and findings (with their processors) must be
the tool's exactly.

    check_oracle_test.py TOOL RULES_DIR FIELDS_CSV DUMPS_DIR
"""

import json
import os
import re
import subprocess
import sys
import tempfile

QUERY = re.compile(r"^CPUID\s+([0-9A-Fa-f]{8}):?\s+([0-9A-Fa-f]{8})[- ]([0-9A-Fa-f]{8})[- ]([0-9A-Fa-f]{8})"
                   r"[- ]([0-9A-Fa-f]{8})(?:.*?\[SL ([0-9A-Fa-f]{2})\])?")
REGISTERS = {"eax": 0, "ebx": 1, "ecx": 2, "edx": 3}
WALKED_UNTAGGED = {0x04, 0x0B}  # untagged repeats are sub-leaves 0, 1, ...


def rows(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                yield [cell.strip() for cell in line.split(",")]


def first_rows(path):
    """short name -> (leaf, sub-leaf, register, bit) of its first one-bit row."""
    first = {}
    for cells in rows(path):
        leaf, sub, register, bits, name = cells[:5]
        if name not in first and ":" not in bits:
            first[name] = (int(leaf, 0), int(sub.split(":")[-1], 0), REGISTERS[register], int(bits))
    return first


def processors(path):
    """Each processor of a collection dump: {(leaf, sub-leaf): [eax, ebx, ecx, edx]}."""
    cpus = []
    for line in open(path, encoding="latin-1"):
        m = QUERY.match(line.strip())
        if not m:
            continue
        leaf = int(m.group(1), 16)
        regs = [int(m.group(i), 16) for i in range(2, 6)]
        if leaf == 0 and (not cpus or 0 in cpus[-1]["seen"]):
            cpus.append({"answers": {}, "seen": {}})
        cpu = cpus[-1]
        if m.group(6) is not None:
            sub = int(m.group(6), 16)
        elif leaf in WALKED_UNTAGGED:
            sub = cpu["seen"].get(leaf, 0)
        else:
            sub = 0 if leaf not in cpu["seen"] else None
        cpu["seen"][leaf] = cpu["seen"].get(leaf, 0) + 1
        if sub is not None and (leaf, sub) not in cpu["answers"]:
            cpu["answers"][(leaf, sub)] = regs
    return [c["answers"] for c in cpus]


def read(answers, leaf, sub):
    """How a bit is read: what the limits do not declare reads as zeros."""
    max_basic = answers.get((0, 0), [0] * 4)[0]
    max_ext = answers.get((0x80000000, 0), [0] * 4)[0]
    if leaf >= 0x80000000:
        if max_ext < 0x80000000 or leaf > max_ext:
            return [0] * 4
    elif leaf > max_basic:
        return [0] * 4
    elif leaf == 7 and sub > 0 and sub > read(answers, 7, 0)[0]:
        return [0] * 4
    return answers.get((leaf, sub), [0] * 4)


def bit(answers, spec):
    leaf, sub, register, b = spec
    return read(answers, leaf, sub)[register] >> b & 1


def topology(answers, leaf, highest):
    if leaf > answers.get((0, 0), [0] * 4)[0]:
        return None
    previous_type = previous_shift = first_edx = 0
    for n in range(64):
        eax, ebx, ecx, edx = answers.get((leaf, n), [0] * 4)
        kind = ecx >> 8 & 0xFF
        if kind == 0:
            return None
        if n == 0:
            first_edx = edx
        for problem, broken in (("level number", ecx & 0xFF != n), ("level type", not 1 <= kind <= highest),
                                ("level order", n > 0 and kind <= previous_type),
                                ("shift", n > 0 and eax & 0x1F < previous_shift),
                                ("no processors", ebx & 0xFFFF == 0), ("x2apic id", edx != first_edx)):
            if broken:
                return (n, problem)
        previous_type, previous_shift = kind, eax & 0x1F
    return None


def expected(cpus, rules, first):
    levels = [(level, first[name]) for level, name in rows(os.path.join(rules, "levels.csv"))]
    names = sorted({level for level, _ in levels})
    p0 = cpus[0]
    level = 0
    for i, name in enumerate(names, 1):
        if not all(bit(p0, spec) for lv, spec in levels if names.index(lv) + 1 <= i):
            break
        level = i
    lacks = [] if level == len(names) else [
        name for lv, name in rows(os.path.join(rules, "levels.csv"))
        if lv == names[level] and not bit(p0, first[name])]
    findings = []

    def add(finding, holds):
        on = [i for i, cpu in enumerate(cpus) if holds(cpu)]
        if on:
            findings.append(dict(finding, processors=on))

    for feature, needed in rows(os.path.join(rules, "requires.csv")):
        add({"rule": "requires", "feature": feature, "requires": needed},
            lambda c, f=feature, n=needed: bit(c, first[f]) and not bit(c, first[n]))
    for feature, register, component in rows(os.path.join(rules, "xsave.csv")):
        c = int(component)

        def lacks_component(cpu, f=feature, r=register, c=c):
            if r == "xss" and not bit(cpu, first["xsaves"]):
                return False
            words = read(cpu, 0xD, 0 if r == "xcr0" else 1)
            word = words[0 if r == "xcr0" else 2] if c < 32 else words[3]
            return bit(cpu, first[f]) and not word >> (c % 32) & 1
        add({"rule": "xsave", "feature": feature, "register": register, "component": c}, lacks_component)
    for leaf, highest in ((0x0B, 2), (0x1F, 5)):
        keys = sorted({k for k in (topology(cpu, leaf, highest) for cpu in cpus) if k},
                      key=lambda k: (k[0], ["level number", "level type", "level order", "shift", "no processors",
                                            "x2apic id"].index(k[1])))
        for n, problem in keys:
            add({"rule": "topology", "leaf": leaf, "subleaf": n, "problem": problem},
                lambda c, leaf=leaf, highest=highest, k=(n, problem): topology(c, leaf, highest) == k)
    for leaf, sub, register, left_out in rows(os.path.join(rules, "uniform.csv")):
        leaf, sub, index = int(leaf, 0), int(sub, 0), REGISTERS[register]
        mask = 0xFFFFFFFF
        for name in left_out.split():
            mask &= ~(1 << first[name][3])
        add({"rule": "uniform", "leaf": leaf, "subleaf": sub, "register": register},
            lambda c, leaf=leaf, sub=sub, i=index, m=mask:
            read(c, leaf, sub)[i] & m != read(cpus[0], leaf, sub)[i] & m)
    return {"level": "none" if level == 0 else names[level - 1], "lacks": lacks, "findings": findings}


def mutate(text, edits):
    """The dump with some registers changed: edits are (processor or None
    for all, leaf, sub-leaf, register, and-mask, or-mask)."""
    out, cpu = [], -1
    seen = set()
    for line in text.splitlines(keepends=True):
        m = QUERY.match(line.strip())
        if m:
            leaf = int(m.group(1), 16)
            if leaf == 0 and (cpu < 0 or 0 in seen):
                cpu += 1
                seen = set()
            sub = int(m.group(6), 16) if m.group(6) else 0
            seen.add(leaf)
            regs = [int(m.group(i), 16) for i in range(2, 6)]
            for who, e_leaf, e_sub, register, keep, add in edits:
                if (who is None or who == cpu) and (e_leaf, e_sub) == (leaf, sub):
                    regs[register] = regs[register] & keep | add
            line = "CPUID %08X: %s [SL %02X]\n" % (leaf, "-".join("%08X" % r for r in regs), sub)
        out.append(line)
    return "".join(out)


def main(argv):
    tool, rules, fields, dumps = argv[1:5]
    first = first_rows(fields)
    problems, checked = [], 0
    cases = [(name, os.path.join(dumps, name), None) for name in sorted(os.listdir(dumps))
             if name.endswith("_CPUID.txt")]
    base = os.path.join(dumps, "GenuineIntel0050654_SkylakeXeon_CPUID.txt")
    edx, ecx, eax = REGISTERS["edx"], REGISTERS["ecx"], REGISTERS["eax"]
    mutations = {
        "level: no SSE4.2": [(None, 0x1, 0, ecx, ~(1 << 20), 0)],
        "requires: no AVX under AVX2, FMA and AVX-512": [(None, 0x1, 0, ecx, ~(1 << 28), 0)],
        "xsave: no YMM state": [(None, 0xD, 0, eax, ~(1 << 2), 0)],
        "xsave: processor trace without its XSS state": [(None, 0xD, 1, ecx, ~(1 << 8), 0)],
        "topology: a level numbered wrong on the second processor": [(1, 0xB, 1, ecx, ~0xFF, 0x02)],
        "uniform: the second processor's 0x80000001 ECX": [(1, 0x80000001, 0, ecx, ~0, 1 << 6)],
        "uniform: OSXSAVE alone is no finding": [(1, 0x1, 0, ecx, ~(1 << 27), 0)],
        "gate: 0x80000001 past the extended limit": [(None, 0x80000000, 0, eax, 0, 0x80000000)],
        "several at once": [(None, 0x1, 0, edx, ~(1 << 26), 0), (0, 0xB, 0, REGISTERS["ebx"], 0, 0)],
    }
    with tempfile.TemporaryDirectory() as tmp:
        with open(base, encoding="latin-1") as f:
            text = f.read()
        for what, edits in mutations.items():
            path = os.path.join(tmp, "mutated-%d.txt" % len(cases))
            with open(path, "w", encoding="latin-1") as f:
                f.write(mutate(text, edits))
            cases.append((what, path, edits))
        for what, path, _ in cases:
            done = subprocess.run([tool, "--check", "--all", "--json", path], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=60)
            got = json.loads(done.stdout)["check"]
            want = expected(processors(path), rules, first)
            checked += 1
            print("%s: %s, %s" % (what, got["level"], ", ".join(
                "%s %s" % (f["rule"], f.get("feature", f.get("problem", f.get("register", ""))))
                for f in got["findings"]) or "no findings"))
            if got != want:
                problems.append("%s:\n  tarvik %s\n  rules  %s" % (what, json.dumps(got), json.dumps(want)))
            elif done.returncode != (1 if want["findings"] else 0):
                problems.append("%s: exit %d with %d findings" % (what, done.returncode, len(want["findings"])))
    for p in problems:
        print("FAIL " + p)
    print("%d passed, %d failed" % (checked - len(problems), len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
