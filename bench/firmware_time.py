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
Prints one line per boot and the median of each.

With --floor, only the return is timed, and the boots alternate with those
of the floor (bench/FirmwareFloor.cpp: an image that prints the first
boot's report lines, one OutputString call a line, and returns; compiled
and linked here as the build does); the medians of both, their spread and
their ratio follow. Those boots are stamped by QEMU itself: every byte the
guest writes to the serial port, to the microsecond (the serial_write trace
event), so a late read of the console cannot merge the last line with the
boot manager's next one. The trace costs about a microsecond a byte sent,
which slows the report but not the return, when nothing is sent.

With --stores, one more boot of each image counts the stores that QEMU takes
through its slow path because they fall in a page holding translated code
(the memory_notdirty_write_access trace event) between the report's last
line and the boot manager's next line: the firmware fills the freed image
with 0xAF a byte at a time, and each byte of a code page the report ran is
such a store until the page's last translated block is overwritten
(docs/figures.md, "The firmware's return"). Uses the firmware set-up of
scripts/qemu_boot.py; QEMU is stopped by its own process id.
"""

import argparse
import os
import re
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


# The 16550's registers as the serial_write trace event names them: a write
# to the data register is a byte sent unless the line control register's
# divisor latch bit (7) is set, when it is the divisor's low byte.
UART_DATA, UART_LINE_CONTROL = 0, 3
TRACE_LINE = re.compile(rb"^\d+@(\d+)\.(\d{6}):(serial_write|memory_notdirty_write_access) (.*)$")
TRACE_UART = re.compile(rb"addr 0x([0-9a-f]+) val 0x([0-9a-f]+)")
TRACE_STORE = re.compile(rb"ram_addr 0x([0-9a-f]+)")


def read_trace(path):
    """The serial bytes the guest sent, the wall-clock second of each, and
    the slow stores as (count of serial bytes sent before it, RAM page)."""
    sent, when, stores = bytearray(), [], []
    divisor_latch = False
    with open(path, "rb") as trace:
        for line in trace:
            match = TRACE_LINE.match(line.rstrip(b"\n"))
            if not match:
                continue
            if match.group(3) == b"memory_notdirty_write_access":
                stores.append((len(sent), int(TRACE_STORE.search(match.group(4)).group(1), 16) >> 12))
                continue
            register, value = (int(v, 16) for v in TRACE_UART.search(match.group(4)).groups())
            if register == UART_LINE_CONTROL:
                divisor_latch = bool(value & 0x80)
            elif register == UART_DATA and not divisor_latch:
                sent.append(value)
                when.append(int(match.group(1)) + int(match.group(2)) / 1e6)
    return bytes(sent), when, stores


def one_boot(arch, efi, cpu, timeout, trace=None):
    """Boots efi once; returns the seconds from QEMU's start to the banner,
    to the CR LF of the report's last line and to the boot manager's next
    line, the report's text, and the slow stores between the last two (a
    list of RAM pages, one entry a store; empty unless trace is "stores").
    Untraced, the stamps are the times this script read each chunk of the
    console; traced ("serial" or "stores"), QEMU's own for each byte."""
    firmware = qemu_boot.FIRMWARE[arch]
    # The trace is written a line a byte: a file in memory keeps that off
    # the disk.
    work = tempfile.mkdtemp(prefix="tarvik-bench-", dir="/dev/shm" if trace and os.path.isdir("/dev/shm") else None)
    try:
        vars_copy = os.path.join(work, "vars.fd")
        shutil.copyfile(firmware["vars"], vars_copy)
        disk = os.path.join(work, "disk.img")
        qemu_boot.make_disk(disk, {"EFI/BOOT/" + firmware["boot_file"]: efi})
        trace_log = os.path.join(work, "trace.log")
        argv = ["qemu-system-x86_64", "-accel", "tcg", *firmware["machine"], "-cpu", cpu, "-m", "256",
                "-display", "none", "-vga", "none", "-monitor", "none", "-serial", "stdio",
                "-no-reboot", "-net", "none",
                "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + firmware["code"],
                "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy,
                "-drive", "if=ide,format=raw,file=" + disk]
        if trace:
            events = "trace:serial_write" + (",trace:memory_notdirty_write_access" if trace == "stores" else "")
            argv += ["-d", events, "-D", trace_log, "-msg", "timestamp=on"]
        raw = bytearray()
        stamps = []  # (offset of the chunk's end in raw, arrival time)
        # The trace's stamps are the wall clock's (gettimeofday).
        started, started_wall = time.monotonic(), time.time()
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
            # Asked to end, QEMU closes its trace whole; killed, it may not.
            if proc.poll() is None:
                os.kill(proc.pid, signal.SIGTERM)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    os.kill(proc.pid, signal.SIGKILL)
            proc.wait()
            proc.stdout.close()
        stores = []
        if trace:
            raw, when, stores = read_trace(trace_log)
            banner = raw.find(qemu_boot.BANNER)
            after = raw.find(b"BdsDxe:", banner)
            if banner < 0 or after < 0:
                raise RuntimeError("the serial trace lacks the report or the boot manager's next line")

            def arrival(offset):
                return when[offset - 1] - started_wall
        else:
            def arrival(offset):
                for end, at in stamps:
                    if end >= offset:
                        return at
                return stamps[-1][1]
        last_line_end = raw.rfind(b"\r\n", banner, after) + 2
        report = qemu_boot.strip_escapes(bytes(raw[banner:last_line_end]))
        returned_stores = [page for sent_before, page in stores if last_line_end <= sent_before <= after]
        return (arrival(banner + len(qemu_boot.BANNER)), arrival(last_line_end), arrival(after + 1), report,
                returned_stores)
    finally:
        shutil.rmtree(work, ignore_errors=True)


ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
TARGETS = {"X64": ("x86_64-unknown-windows", "x64"), "IA32": ("i686-unknown-windows", "x86")}


# A block of code for --floor-code: 63 one-byte instructions and a return,
# one translated block of 64 bytes when it runs.
CODE_BLOCK = 64


def write_floor_code(path, code_kb, run_code):
    """The floor's blocks of straight-line code (none for code_kb 0), run
    once before its return or only carried."""
    with open(path, "w") as f:
        if code_kb:
            count = code_kb * 1024 // CODE_BLOCK
            for n in range(count):
                f.write('__attribute__((naked, noinline)) void CodeBlock%d() { asm volatile(".fill %d, 1, 0x90\\n'
                        'ret"); }\n' % (n, CODE_BLOCK - 1))
            f.write("void (*const kCodeBlocks[])() = {%s};\n" % ", ".join("CodeBlock%d" % n for n in range(count)))
            f.write("#define FLOOR_RUNS_CODE %d\n" % run_code)


def build_floor(arch, report, work, code_kb=0, run_code=True):
    """Compiles and links bench/FirmwareFloor.cpp printing the lines of
    report (bytes, CR LF after each line), with code_kb KB of code run (or,
    run_code false, only carried), into work; returns the image."""
    write_floor_code(os.path.join(work, "FirmwareFloorCode.inc"), code_kb, run_code)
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
    parser.add_argument("--floor", action="store_true",
                        help="time only the return, from QEMU's stamps, and boot the floor in turn with the image")
    parser.add_argument("--floor-code", type=int, default=0, metavar="KB",
                        help="the floor also runs KB kilobytes of straight-line code once before its return")
    parser.add_argument("--floor-code-idle", action="store_true",
                        help="the floor carries the --floor-code code but does not run it")
    parser.add_argument("--stores", action="store_true",
                        help="one more boot of each image counting the slow stores after the last line")
    args = parser.parse_args()
    if args.floor_code and not args.floor:
        parser.error("--floor-code changes the floor: give --floor too")
    if args.floor_code_idle and not args.floor_code:
        parser.error("--floor-code-idle needs --floor-code")
    trace = "serial" if args.floor else None
    work = tempfile.mkdtemp(prefix="tarvik-floor-")
    try:
        images = [("tarvik", args.image)]
        results = {"tarvik": [], "floor": []}
        for n in range(args.boots):
            for name, image in images:  # the floor joins the first round once built
                banner, end, returned, report, _ = one_boot(args.arch, image, args.cpu, args.timeout, trace)
                results[name].append((banner, end, returned))
                if trace:
                    print("  %-4s %-6s boot %d: returns %6.4f s  (%d lines)"
                          % (args.arch, name, n + 1, returned - end, report.count(b"\r\n")))
                else:
                    print("  %-4s %-6s boot %d: banner %6.2f s  end %6.2f s  report %6.3f s  returns %6.3f s"
                          "  (%d lines)" % (args.arch, name, n + 1, banner, end, end - banner, returned - end,
                                            report.count(b"\r\n")))
                if args.floor and len(images) == 1:
                    images.append(("floor", build_floor(args.arch, report, work, args.floor_code,
                                                        not args.floor_code_idle)))
        medians = {}
        for name, boots in results.items():
            if not boots:
                continue
            returns = [returned - end for _, end, returned in boots]
            medians[name] = statistics.median(returns)
            if trace:
                print("  %-4s %-6s median: returns %6.4f s (%.4f to %.4f)  (cpu %s)"
                      % (args.arch, name, medians[name], min(returns), max(returns), args.cpu))
            else:
                report = statistics.median(end - banner for banner, end, _ in boots)
                print("  %-4s %-6s median: report %6.3f s  returns %6.3f s  (cpu %s)"
                      % (args.arch, name, report, medians[name], args.cpu))
        if "floor" in medians:
            print("  %-4s tarvik / floor: returns %.2f" % (args.arch, medians["tarvik"] / medians["floor"]))
        if args.stores:
            for name, image in images:
                pages = one_boot(args.arch, image, args.cpu, args.timeout, "stores")[4]
                print("  %-4s %-6s slow stores after the last line: %d in %d pages"
                      % (args.arch, name, len(pages), len(set(pages))))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
