#!/usr/bin/python3
"""Time tarvik on OVMF under QEMU: from QEMU's start to the report's last line.

Boots the image from the boot manager (EFI/BOOT/BOOTX64.EFI or
BOOTIA32.EFI on a FAT disk, as a user's USB stick would hold it), once or
several times, and stamps the serial output as it arrives:
  banner  seconds from QEMU's start to the banner (firmware start-up)
  end     seconds from QEMU's start to the CR LF of the report's last line
  report  end - banner: the time the application itself takes on TCG
  returns seconds from that CR LF to the boot manager's next line: the
          image's return to the firmware
Prints one line per boot and the median of each. With --floor, the boots
alternate with those of the floor (bench/FirmwareFloor.cpp: an image that
prints the first boot's report lines, one OutputString call a line, and
returns; compiled and linked here as the build does), and the medians of
both and their ratios follow. Uses the firmware set-up of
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
        return (arrival(banner + len(qemu_boot.BANNER)), arrival(last_line_end), arrival(after + 1),
                report)
    finally:
        shutil.rmtree(work, ignore_errors=True)


ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
TARGETS = {"X64": ("x86_64-unknown-windows", "x64"), "IA32": ("i686-unknown-windows", "x86")}


def build_floor(arch, report, work):
    """Compiles and links bench/FirmwareFloor.cpp printing the lines of
    report (bytes, CR LF after each line) into work; returns the image."""
    lines = []
    for line in report.decode("ascii", "replace").split("\r\n")[:-1]:
        text = line.replace("\\", "\\\\").replace('"', '\\"')
        lines.append('u"%s\\r\\n",\n' % text)
    with open(os.path.join(work, "FirmwareFloorLines.inc"), "w") as f:
        f.writelines(lines)
    triple, machine = TARGETS[arch]
    obj, image = os.path.join(work, "floor.obj"), os.path.join(work, "floor.efi")
    subprocess.run(["clang++", "--target=" + triple, "-std=c++20", "-Os", "-ffreestanding", "-fno-exceptions",
                    "-fno-rtti", "-fno-stack-protector", "-mno-red-zone", "-mgeneral-regs-only", "-nostdinc",
                    "-I" + os.path.join(ROOT, "Platform", "Include"), "-I" + work, "-c",
                    os.path.join(ROOT, "bench", "FirmwareFloor.cpp"), "-o", obj], check=True)
    lld = shutil.which("lld-link") or shutil.which("lld-link-14")
    subprocess.run([lld, "/nologo", "/subsystem:efi_application", "/nodefaultlib", "/entry:FloorEntryPoint",
                    "/machine:" + machine, "/out:" + image, obj], check=True)
    return image


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--arch", choices=sorted(qemu_boot.FIRMWARE), required=True)
    parser.add_argument("--image", required=True)
    parser.add_argument("--cpu", default="max")
    parser.add_argument("--boots", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=150)
    parser.add_argument("--floor", action="store_true", help="also boot the floor, in turn with the image")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="tarvik-floor-")
    try:
        images = [("tarvik", args.image)]
        results = {"tarvik": [], "floor": []}
        for n in range(args.boots):
            for name, image in list(images):
                banner, end, returned, report = one_boot(args.arch, image, args.cpu, args.timeout)
                results[name].append((banner, end, returned))
                print("  %-4s %-6s boot %d: banner %6.2f s  end %6.2f s  report %6.3f s  returns %6.3f s  (%d lines)"
                      % (args.arch, name, n + 1, banner, end, end - banner, returned - end, report.count(b"\r\n")))
                if args.floor and len(images) == 1:
                    images.append(("floor", build_floor(args.arch, report, work)))
        medians = {}
        for name, boots in results.items():
            if boots:
                report = statistics.median(end - banner for banner, end, _ in boots)
                returns = statistics.median(returned - end for _, end, returned in boots)
                medians[name] = (report, returns)
                print("  %-4s %-6s median: report %6.3f s  returns %6.3f s  (cpu %s)"
                      % (args.arch, name, report, returns, args.cpu))
        if "floor" in medians:
            (report, returns), (floor_report, floor_returns) = medians["tarvik"], medians["floor"]
            print("  %-4s tarvik / floor: report %.2f  returns %.2f"
                  % (args.arch, report / floor_report, returns / floor_returns))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
