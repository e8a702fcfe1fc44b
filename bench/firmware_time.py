#!/usr/bin/python3
"""Time tarvik on OVMF under QEMU: from QEMU's start to the report's last line.

Boots the image from the boot manager (EFI/BOOT/BOOTX64.EFI or
BOOTIA32.EFI on a FAT disk, as a user's USB stick would hold it), once or
several times, and stamps the serial output as it arrives:
  banner  seconds from QEMU's start to the banner (firmware start-up)
  end     seconds from QEMU's start to the CR LF of the report's last line
  report  end - banner: the time the application itself takes on TCG
Prints one line per boot and the median of each. Uses the firmware set-up of
scripts/qemu_boot.py; QEMU is stopped by its own process id.
"""

import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts"))
import qemu_boot  # noqa: E402


def one_boot(arch, efi, cpu, timeout):
    firmware = qemu_boot.FIRMWARE[arch]
    work = tempfile.mkdtemp(prefix="tarvik-bench-")
    try:
        vars_copy = os.path.join(work, "vars.fd")
        shutil.copyfile(firmware["vars"], vars_copy)
        disk = os.path.join(work, "disk.img")
        qemu_boot.make_disk(disk, {"EFI/BOOT/" + firmware["boot_file"]: efi})
        argv = ["qemu-system-x86_64", "-accel", "tcg", *firmware["machine"], "-cpu", cpu, "-m", "256",
                "-display", "none", "-vga", "none", "-monitor", "none", "-serial", "stdio",
                "-no-reboot", "-net", "none",
                "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + firmware["code"],
                "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy,
                "-drive", "if=ide,format=raw,file=" + disk]
        raw = bytearray()
        stamps = []  # (offset of the chunk's end in raw, arrival time)
        started = time.monotonic()
        proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            os.set_blocking(proc.stdout.fileno(), False)
            while True:
                if time.monotonic() - started > timeout:
                    raise RuntimeError("no complete report within %d s" % timeout)
                ready, _, _ = select.select([proc.stdout], [], [], 0.5)
                if ready:
                    chunk = proc.stdout.read(65536)
                    if not chunk:
                        raise RuntimeError("QEMU ended before the report was complete")
                    raw.extend(chunk)
                    stamps.append((len(raw), time.monotonic() - started))
                banner = raw.find(qemu_boot.BANNER)
                # The boot manager speaks again once the image has returned.
                after = raw.find(b"BdsDxe:", banner) if banner >= 0 else -1
                if after >= 0:
                    break
        finally:
            if proc.poll() is None:
                os.kill(proc.pid, signal.SIGKILL)
            proc.wait()
            proc.stdout.close()
        last_line_end = raw.rfind(b"\r\n", banner, after) + 2

        def arrival(offset):
            for end, when in stamps:
                if end >= offset:
                    return when
            return stamps[-1][1]

        report = qemu_boot.strip_escapes(bytes(raw[banner:last_line_end]))
        return arrival(banner + len(qemu_boot.BANNER)), arrival(last_line_end), report.count(b"\r\n")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--arch", choices=sorted(qemu_boot.FIRMWARE), required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--cpu", default="max")
    parser.add_argument("--boots", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=150)
    args = parser.parse_args()
    banners, ends, reports = [], [], []
    for n in range(args.boots):
        banner, end, lines = one_boot(args.arch, args.image, args.cpu, args.timeout)
        banners.append(banner)
        ends.append(end)
        reports.append(end - banner)
        print("  %-4s boot %d: banner %6.2f s  end %6.2f s  report %6.3f s  (%d lines)"
              % (args.arch, n + 1, banner, end, end - banner, lines))
    print("  %-4s median: banner %6.2f s  end %6.2f s  report %6.3f s  (cpu %s)"
          % (args.arch, statistics.median(banners), statistics.median(ends), statistics.median(reports), args.cpu))


if __name__ == "__main__":
    main()
