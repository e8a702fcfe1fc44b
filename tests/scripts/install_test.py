#!/usr/bin/python3
"""cmake --install into a fresh prefix puts exactly the Linux tool in bin/ and
every UEFI image of the build and the disk image in share/tarvik/, each byte
for byte what the build made, with SHA256SUMS beside them, which lists each
of those images and `sha256sum -c` accepts there; and the installed tool runs.

  install_test.py --build-dir DIR --dump FILE
"""

import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--dump", required=True, help="a CPUID dump for the installed tool to report")
    args = parser.parse_args()

    expected = {"bin/tarvik": "host/tarvik", "share/tarvik/tarvik.img": "tarvik.img",
                "share/tarvik/SHA256SUMS": "SHA256SUMS"}
    for arch in ("X64", "IA32"):
        for name in os.listdir(os.path.join(args.build_dir, arch)):
            if name.lower().endswith((".efi", ".man")):
                expected["share/tarvik/%s/%s" % (arch, name)] = "%s/%s" % (arch, name)

    prefix = tempfile.mkdtemp(prefix="tarvik-install-test-")
    failures = []
    try:
        done = subprocess.run(["cmake", "--install", args.build_dir, "--prefix", prefix],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if done.returncode != 0:
            print("FAIL cmake --install exited %d:\n%s" % (done.returncode, done.stdout.decode(errors="replace")))
            return 1
        installed = set()
        for folder, _, names in os.walk(prefix):
            installed |= {os.path.relpath(os.path.join(folder, n), prefix) for n in names}
        for path in sorted(installed - set(expected)):
            failures.append("installed, but not expected: %s" % path)
        for path, source in sorted(expected.items()):
            if path not in installed:
                failures.append("not installed: %s" % path)
            elif not filecmp.cmp(os.path.join(prefix, path), os.path.join(args.build_dir, source), shallow=False):
                failures.append("%s differs from the build's %s" % (path, source))
        share = os.path.join(prefix, "share", "tarvik")
        if os.path.exists(os.path.join(share, "SHA256SUMS")):
            with open(os.path.join(share, "SHA256SUMS")) as f:
                listed = sorted(line.split("  ", 1)[1].rstrip("\n") for line in f)
            images = sorted(source for path, source in expected.items()
                            if path.startswith("share/") and source != "SHA256SUMS")
            if listed != images:
                failures.append("SHA256SUMS lists %s, not the images %s" % (listed, images))
            check = subprocess.run(["sha256sum", "-c", "--strict", "SHA256SUMS"], cwd=share,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            if check.returncode != 0:
                failures.append("sha256sum -c SHA256SUMS in share/tarvik: %s" % check.stdout.decode(errors="replace"))
        tool = os.path.join(prefix, "bin", "tarvik")
        if os.path.exists(tool):
            run = subprocess.run([tool, args.dump], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if run.returncode != 0 or not run.stdout.startswith(b"UEFI TARVIK Version"):
                failures.append("the installed tool does not report %s: exit %d, %s" % (
                    args.dump, run.returncode, run.stderr.decode(errors="replace")))
    finally:
        shutil.rmtree(prefix, ignore_errors=True)
    for f in failures:
        print("FAIL " + f)
    if failures:
        return 1
    print("PASS installed: " + ", ".join(sorted(expected)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
