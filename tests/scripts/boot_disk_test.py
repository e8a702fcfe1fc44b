#!/usr/bin/python3
"""The disk image's point in time and its dates: cmake/SourceDateEpoch.cmake
takes SOURCE_DATE_EPOCH, refuses one that is not a number and rewrites its
file only when the time changes; cmake/WriteBootDisk.cmake dates every file
and folder with that time in UTC whatever the builder's time zone, clamps it
into the years FAT can hold, makes it the volume ID and writes the files in
the order given, in the one partition of an MBR (type 0xEF at 1 MiB, the
disk identifier the volume ID, so that two writes give the same bytes).

  boot_disk_test.py --source-dir DIR --mkfs-fat PATH --mmd PATH --mcopy PATH --mdir PATH --sfdisk PATH
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def run(command, env=None):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                          universal_newlines=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    for name in ("--source-dir", "--mkfs-fat", "--mmd", "--mcopy", "--mdir", "--sfdisk"):
        parser.add_argument(name, required=True)
    args = parser.parse_args()
    cmake = os.path.join(args.source_dir, "cmake")
    work = tempfile.mkdtemp(prefix="tarvik-boot-disk-test-")
    failures = []
    try:
        epoch_file = os.path.join(work, "epoch")
        base = ["cmake", "-DSOURCE_DIR=" + work, "-DOUTPUT=" + epoch_file, "-P",
                os.path.join(cmake, "SourceDateEpoch.cmake")]
        env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
        done = run(base, env)
        if done.returncode != 0 or open(epoch_file).read() != "1700000000\n":
            failures.append("SOURCE_DATE_EPOCH=1700000000 not taken: %s" % done.stdout)
        os.utime(epoch_file, (1, 1))
        run(base, env)
        if os.stat(epoch_file).st_mtime != 1:
            failures.append("the epoch file is rewritten although the time is the same")
        done = run(base, dict(os.environ, SOURCE_DATE_EPOCH="yesterday"))
        if done.returncode == 0 or "SOURCE_DATE_EPOCH must be a number" not in done.stdout:
            failures.append("SOURCE_DATE_EPOCH=yesterday not refused: %s" % done.stdout)

        first = os.path.join(work, "first.efi")
        second = os.path.join(work, "second.efi")
        for path, text in ((first, "first"), (second, "second")):
            with open(path, "w") as f:
                f.write(text)
        cases = (  # epoch, builder's time zone, the date and time on the disk, the volume ID
            ("1700000000", "HST10", "2023-11-14 22:13", "6553-F100"),
            ("1700000000", "LINT-14", "2023-11-14 22:13", "6553-F100"),
            ("0", "UTC0", "1980-01-01 0:00", "12CE-A600"),
            ("9999999999", "UTC0", "2107-12-31 23:59", "0391-447E"),
        )

        def write(disk, zone):
            return run(["cmake", "-DOUTPUT=" + disk, "-DSIZE_KIB=1024", "-DLABEL=TEST", "-DEPOCH_FILE=" + epoch_file,
                        "-DFILES=EFI/BOOT/B.EFI=%s;A.EFI=%s" % (first, second), "-DMKFS_FAT=" + args.mkfs_fat,
                        "-DMMD=" + args.mmd, "-DMCOPY=" + args.mcopy, "-DSFDISK=" + args.sfdisk, "-P",
                        os.path.join(cmake, "WriteBootDisk.cmake")], dict(os.environ, TZ=zone))

        for epoch, zone, stamp, volume in cases:
            with open(epoch_file, "w") as f:
                f.write(epoch + "\n")
            disk = os.path.join(work, "disk.img")
            done = write(disk, zone)
            if done.returncode != 0:
                failures.append("epoch %s: WriteBootDisk failed: %s" % (epoch, done.stdout))
                continue
            table = run([args.sfdisk, "--dump", disk]).stdout.replace(disk, "IMG")
            want = ["label-id: 0x" + volume.replace("-", "").lower(),
                    "IMG1 : start=        2048, size=        2048, type=ef"]
            if [line for line in want if line not in table.splitlines()]:
                failures.append("epoch %s: the partition table is not %s:\n%s" % (epoch, want, table))
            again = os.path.join(work, "again.img")
            write(again, zone)
            with open(disk, "rb") as a, open(again, "rb") as b:
                if a.read() != b.read():
                    failures.append("epoch %s: two writes of the same files give different bytes" % epoch)
            mtools = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_TWENTY_FOUR_HOUR_CLOCK="1", TZ="UTC0")
            listing = run([args.mdir, "-/", "-i", disk + "@@1048576", "::/"], mtools).stdout
            entries = [line.split() for line in listing.splitlines()
                       if line[:1].isalpha() and not line.startswith(("Volume", "Directory", "Total"))]
            names = [e[0] for e in entries]
            if names != ["EFI", "A", "BOOT", "B"]:
                failures.append("epoch %s: entries %s, not EFI, A, EFI/BOOT, B in the order written" % (epoch, names))
            for e in entries:
                if " ".join(e[-2:]) != stamp:
                    failures.append("epoch %s, TZ=%s: %s dated %s, not %s" % (epoch, zone, e[0], e[-2:], stamp))
            if "Serial Number is " + volume not in listing:
                failures.append("epoch %s: the volume ID is not %s:\n%s" % (epoch, volume, listing))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAIL " + f)
    if failures:
        return 1
    print("PASS the disk's point in time, its dates in UTC, clamped to FAT's years, the volume ID, the order "
          "and the partition table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
