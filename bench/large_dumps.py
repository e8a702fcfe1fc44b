#!/usr/bin/env python3
"""Writes the dumps that scripts/bench.sh runs tarvik --all on, into DIR:

  two-line-4000.txt     4,000 processors of two lines each (leaf 0, then
                        leaf 1 with its EAX, the signature, one higher
                        each time): 4,000 kinds
  raptor-lake-1024.txt  1,024 copies of the first processor of the Raptor
                        Lake dump in tests/dumps, each with another leaf 1
                        EAX (stepping, model, extended model): 1,024 kinds
  alike-16mib.txt       16 MiB of one-line processors that answer alike,
                        with max leaf 0x20: some 320,000 processors, and a
                        list of queries for each that comes to some hundred
                        times the file
  json-string-16mib.txt a JSON report whose one string fills 16 MiB

  large_dumps.py DIR RAPTOR_LAKE_DUMP
"""
import sys

MIB16 = 16 * 1024 * 1024


def two_line(count):
    lines = []
    for i in range(count):
        lines.append("CPUID 00000000: 00000001-756E6547-6C65746E-49656E69\n")
        lines.append(f"CPUID 00000001: {0x000406E3 + i:08X}-00100800-7FFAFBBF-BFEBFBFF\n")
    return "".join(lines)


def first_processor(dump):
    queries, seen_leaf0 = [], False
    for line in dump.splitlines():
        if line.startswith("CPUID 00000000"):
            if seen_leaf0:
                break
            seen_leaf0 = True
        if seen_leaf0 and line.startswith("CPUID "):
            queries.append(line)
    return queries


def raptor_lake(dump, count):
    queries, out = first_processor(dump), []
    for i in range(count):
        out.append(f"------[ Logical CPU #{i} ]------\n")
        for line in queries:
            if line.startswith("CPUID 00000001:"):
                eax = 0x600 | (i & 0xF) | ((i >> 4) & 0xF) << 4 | ((i >> 8) & 0xF) << 16
                line = f"CPUID 00000001: {eax:08X}" + line[len("CPUID 00000001: 00000000"):]
            out.append(line + "\n")
    return "".join(out)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    folder, raptor = sys.argv[1], sys.argv[2]
    with open(raptor) as f:
        dump = f.read()
    alike = "CPUID 00000000: 00000020-756E6547-6C65746E-49656E69\n"
    head = ('{"blocks":[{"header":"CPUID_SIGNATURE","leaf":0,"registers":{"eax":13,'
            '"ebx":1970169159,"ecx":1818588270,"edx":1231384169}}],"text":"')
    files = {
        "two-line-4000.txt": two_line(4000),
        "raptor-lake-1024.txt": raptor_lake(dump, 1024),
        "alike-16mib.txt": alike * (MIB16 // len(alike)),
        "json-string-16mib.txt": head + "x" * (MIB16 - len(head) - 3) + '"}\n',
    }
    for name, text in files.items():
        with open(f"{folder}/{name}", "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
