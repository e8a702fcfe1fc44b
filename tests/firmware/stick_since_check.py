#!/usr/bin/python3
"""Firmware tests of the boot stick's comparison with its newest earlier
report of the processor: one disk image booted again and again as a USB
stick on OVMF, each boot on an emulated processor of its own.

X64: Skylake-Client with microcode revision F0 (the first report: no
comparison line), the same again ("Unchanged since" the first file), with
revision F1 ("Changed since" the second, the revision line), then without
AVX2 (the leaf 7 EBX change and the field). IA32: F0, then F1. Each file
reads back through the Linux tool with the stick's lines, the comparison
included, and `tarvik --diff -m` of the first and the F1 file prints the
revision line the stick printed, without the stick's indent.
Every --arch runs concurrently; each arch's boots one after another.
"""

import argparse
import concurrent.futures
import copy
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import firmware_check  # noqa: E402
import qemu_boot  # noqa: E402
import stick_check  # noqa: E402

LEAD = re.compile(qemu_boot.LINE_FORMS["comparison_lead"])
INDENT = qemu_boot.LINE_FORMS["comparison_indent"]
F0 = "Skylake-Client,ucode-rev=0x000000F000000000"
F1 = "Skylake-Client,ucode-rev=0x000000F100000000"
# Only AVX2 differs from the F1 boot before it.
NO_AVX2 = F1 + ",-avx2"
NAME = "GenuineIntel-000506E3-%03d.txt"
REVISION = "  Microcode revision: 000000F0 -> 000000F1"
LEAF7 = "CPUID_STRUCTURED_EXTENDED_FEATURE_FLAGS (Leaf 00000007, Sub-Leaf 00000000)"

BOOTS = {
    "X64": [(F0, []),
            (F0, ["Unchanged since \\tarvik\\%s." % (NAME % 1)]),
            (F1, ["Changed since \\tarvik\\%s:" % (NAME % 2), INDENT + "Machine state", REVISION]),
            (NO_AVX2, ["Changed since \\tarvik\\%s:" % (NAME % 3), INDENT + LEAF7, "  AVX2: 1 -> 0"])],
    "IA32": [(F0, []),
             (F1, ["Changed since \\tarvik\\%s:" % (NAME % 1), INDENT + "Machine state", REVISION])],
}


def comparison(report):
    """The comparison's lines at the end of a boot's report (str, no CR LF)."""
    lines = report.decode("utf-8", errors="replace").split("\r\n")
    for at, line in enumerate(lines):
        if LEAD.match(line):
            return [line for line in lines[at:] if line]
    return []


def holds_in_order(lines, wanted):
    at = 0
    for line in wanted:
        if line not in lines[at:]:
            return False
        at = lines.index(line, at) + 1
    return True


def run_arch(args, arch):
    check = stick_check.Check("%s since" % arch)
    image = os.path.join(args.log_dir, "%s-stick.img" % arch)
    shutil.copyfile(os.path.join(args.build_dir, "tarvik.img"), image)
    files = []
    times = []
    for number, (cpu, wanted) in enumerate(BOOTS[arch], 1):
        boot_args = copy.copy(args)
        boot_args.cpu = cpu
        result = stick_check.stick_boot(boot_args, arch, image, "boot%d" % number)
        times.append(result.elapsed)
        name = NAME % number
        check.expect(result.stick_line is not None and result.stick_line.startswith(
            "Report saved as \\tarvik\\%s." % name), "boot %d: %r" % (number, result.stick_line))
        lines = comparison(result.report)
        if not wanted:
            check.expect(lines == [], "boot %d, the first report: compared: %s" % (number, lines))
        else:
            check.expect(lines[:1] == wanted[:1] and holds_in_order(lines, wanted),
                         "boot %d (%s): the comparison says\n  %s\nnot\n  %s" %
                         (number, cpu, "\n  ".join(lines), "\n  ".join(wanted)))
        saved = result.stick_files.get(name)
        if not check.expect(saved is not None, "boot %d saved no %s" % (number, name)):
            break
        path = os.path.join(result.log_dir, "stick", name)
        for problem in firmware_check.check_saved_file(saved, result.report, args.host_tool, path,
                                                       raw_answers=True):
            check.expect(False, "boot %d file: %s" % (number, problem))
        files.append((path, lines))
    # The tool's diff of the F0 file and the F1 file prints the stick's line.
    f1 = [i for i, (cpu, _) in enumerate(BOOTS[arch]) if cpu == F1][0]
    if len(files) > f1:
        done = subprocess.run([args.host_tool, "--diff", "-m", files[0][0], files[f1][0]],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out = done.stdout.decode(errors="replace").splitlines()
        check.expect(done.returncode == 1 and REVISION in out and REVISION in files[f1][1],
                     "tarvik --diff -m of the F0 and F1 files (status %d): %s %s" %
                     (done.returncode, out, done.stderr.decode(errors="replace").strip()))
    print("%s: boots of %s s (the first has nothing to compare with)" %
          (check.name, ", ".join("%.1f" % t for t in times)))
    return check.failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--log-dir", required=True)
    parser.add_argument("--arch", action="append", choices=sorted(BOOTS), required=True)
    parser.add_argument("--host-tool", required=True)
    parser.add_argument("--timeout", type=float, default=150)
    args = parser.parse_args()
    args.headers = firmware_check.read_catalogue(args.host_tool)
    shutil.rmtree(args.log_dir, ignore_errors=True)
    os.makedirs(args.log_dir)

    def run(arch):
        try:
            return run_arch(args, arch)
        except qemu_boot.BootError as e:
            return ["%s since: %s" % (arch, e)]

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(args.arch)) as pool:
        for result in pool.map(run, args.arch):
            failures += result
    for f in failures:
        print("FAIL " + f)
    if failures:
        print("logs: %s" % args.log_dir)
        return 1
    print("PASS stick comparison on %s" % " and ".join(args.arch))
    return 0


if __name__ == "__main__":
    sys.exit(main())
