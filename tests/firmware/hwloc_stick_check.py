#!/usr/bin/python3
"""The boot stick's saved report drawn by hwloc: the stick edition boots on
OVMF with a topology of several packages, cores and threads, saves its
report, and `tarvik --hwloc DIR FILE` of that file must draw, in
lstopo-no-graphics from the folder alone, exactly that topology.

    hwloc_stick_check.py --build-dir DIR --log-dir DIR --host-tool TOOL
                         --arch X64 --arch IA32 [--timeout S]

Exits 77 (skipped) when lstopo-no-graphics is not installed.
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import firmware_check  # noqa: E402
import qemu_boot  # noqa: E402

# -smp topology: (packages, cores, PUs) that lstopo must draw.
TOPOLOGIES = {
    "8,sockets=2,cores=2,threads=2": (2, 4, 8),
    "4,sockets=1,cores=4,threads=1": (1, 4, 4),
}
CPU = "Skylake-Client"


def drawn(folder):
    """Packages, cores and PUs that lstopo draws from an export, and its warnings."""
    env = dict(os.environ, HWLOC_CPUID_PATH=folder, HWLOC_COMPONENTS="x86,stop")
    run = subprocess.run(["lstopo-no-graphics", "--of", "xml"], capture_output=True, text=True, env=env, timeout=60)
    counts = {}
    for o in ElementTree.fromstring(run.stdout).iter("object"):
        counts[o.get("type")] = counts.get(o.get("type"), 0) + 1
    return (counts.get("Package", 0), counts.get("Core", 0), counts.get("PU", 0)), run.stderr


def one(args, arch, smp):
    """Failures of one boot of the stick and its export."""
    name = "%s -smp %s" % (arch, smp)
    work = os.path.join(args.log_dir, "%s-%s" % (arch, smp.split(",")[0]))
    os.makedirs(work)
    image = os.path.join(work, "stick.img")
    shutil.copyfile(os.path.join(args.build_dir, "tarvik.img"), image)
    result = qemu_boot.boot(arch, "disk", cpu=CPU, disk=image, usb=True, smp=smp, timeout=args.timeout,
                            log_dir=os.path.join(work, "boot"))
    if len(result.stick_files) != 1:
        return ["%s: the stick saved %d files: %s" % (name, len(result.stick_files), result.stick_line)]
    (saved,) = result.stick_files.values()
    report = os.path.join(work, "saved.txt")
    with open(report, "wb") as f:
        f.write(saved)
    folder = os.path.join(work, "hwloc")
    run = subprocess.run([args.host_tool, "--hwloc", folder, report], capture_output=True, text=True, timeout=60)
    if run.returncode != 0:
        return ["%s: tarvik --hwloc exited %d: %s" % (name, run.returncode, run.stderr.strip())]
    got, warnings = drawn(folder)
    failures = []
    if got != TOPOLOGIES[smp]:
        failures.append("%s: lstopo draws %d packages, %d cores, %d PUs; expected %d, %d, %d"
                        % ((name,) + got + TOPOLOGIES[smp]))
    if warnings:
        failures.append("%s: lstopo warns: %s" % (name, warnings.strip()))
    return failures


def main():
    args = firmware_check.harness_arguments(__doc__, arch=True).parse_args()
    if shutil.which("lstopo-no-graphics") is None:
        print("lstopo-no-graphics is not installed (hwloc-nox)")
        return 77
    shutil.rmtree(args.log_dir, ignore_errors=True)
    os.makedirs(args.log_dir)

    def run(job):
        try:
            return one(args, *job)
        except qemu_boot.BootError as e:
            return ["%s -smp %s: %s" % (job + (e,))]

    jobs = [(arch, smp) for arch in args.arch for smp in TOPOLOGIES]
    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(jobs)) as pool:
        for result in pool.map(run, jobs):
            failures += result
    return firmware_check.report_failures(failures, args.log_dir,
                                          "%d stick boots drawn by lstopo as their -smp topology" % len(jobs))


if __name__ == "__main__":
    sys.exit(main())
