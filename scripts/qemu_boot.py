#!/usr/bin/python3
"""Boot tarvik on OVMF under QEMU and cut its report out of the serial console.

Two ways to start the image, as a user would:
  boot-manager  the image sits at EFI/BOOT/BOOTX64.EFI (or BOOTIA32.EFI) on a
                FAT disk and the firmware's boot manager starts it;
  shell         the disk holds no boot file, so the firmware falls through to
                its UEFI shell, which runs startup.nsh: tarvik.efi, then an end
                marker with the image's status, then `reset -s`.
A prepared disk image (the build's bootable tarvik.img) can be booted instead.
The disk is an IDE hard disk, or (usb) a removable USB mass-storage stick as
on a lab machine, writable or (readonly) write-protected. The boot stick
edition (the disk image's EFI/BOOT/BOOT*.EFI) ends its report with one line
saying where it saved it, then waits for a key: the harness cuts that line
off the report, types a key on the serial console (unless told not to) and
copies the saved files out of the disk once QEMU has ended. With secure_boot the X64 firmware enforces Secure Boot with
Debian's test keys enrolled, and an image it refuses is reported as such.

Nothing in the firmware powers the machine off after a boot-manager start, so
the harness decides from the serial output when the report is complete and
stops QEMU itself, always by its own process id, and always within a timeout.
Every run has its own copy of the variable store and its own disk.

Used as a module by the firmware tests and as a command by scripts/run.sh.
"""

import argparse
import json
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time


def read_line_forms():
    """The report's line forms (banner and patterns) that the build writes to
    line-forms.json from the application's LineForms module."""
    build_dir = os.environ.get("TARVIK_BUILD_DIR") or \
        os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "build")
    path = os.path.join(build_dir, "line-forms.json")
    if not os.path.exists(path):
        return None
    with open(path, encoding="utf-8") as f:
        return json.load(f)


# None before the first build, when only --check-cpu can run: it boots nothing.
LINE_FORMS = read_line_forms()
BANNER = LINE_FORMS["banner"].encode() if LINE_FORMS else None
OVMF_DIR = "/usr/share/OVMF"

FIRMWARE = {
    "X64": {
        "code": os.path.join(OVMF_DIR, "OVMF_CODE_4M.fd"),
        "vars": os.path.join(OVMF_DIR, "OVMF_VARS_4M.fd"),
        "machine": ["-machine", "q35"],
        "boot_file": "BOOTX64.EFI",
    },
    # Debian ships only the secure-boot build of the 32-bit firmware. It needs
    # SMM and a secure flash; with no keys enrolled it still runs unsigned
    # images.
    "IA32": {
        "code": os.path.join(OVMF_DIR, "OVMF32_CODE_4M.secboot.fd"),
        "vars": os.path.join(OVMF_DIR, "OVMF32_VARS_4M.fd"),
        "machine": ["-machine", "q35,smm=on",
                    "-global", "driver=cfi.pflash01,property=secure,value=on"],
        "boot_file": "BOOTIA32.EFI",
    },
}

# Debian's X64 firmware with its test ("snakeoil") keys enrolled in PK, KEK
# and db, Secure Boot enforced. No IA32 variables with enrolled keys ship.
SECURE_BOOT_FIRMWARE = {
    "X64": dict(FIRMWARE["X64"],
                code=os.path.join(OVMF_DIR, "OVMF_CODE_4M.snakeoil.fd"),
                vars=os.path.join(OVMF_DIR, "OVMF_VARS_4M.snakeoil.fd"),
                machine=FIRMWARE["IA32"]["machine"]),
}

MODES = ("boot-manager", "shell", "disk")

# The shell mode's end marker. The shell prints it after tarvik.efi returned,
# followed by the image's status, so the report is everything before it.
END_MARKER = b"TARVIK-HARNESS-END"
SAVED_REPORT = "report.txt"


def startup_nsh(save_file, args=""):
    """The shell script; with save_file the report is first saved to a file as
    a user would keep it (the shell writes UCS-2 with a byte-order mark).
    args follow the image's name on its command line."""
    command = "tarvik.efi" + (" " + args if args else "")
    return ("@echo -off\r\n"
            "fs0:\r\n"
            + (command + " > " + SAVED_REPORT + "\r\n" if save_file else "")
            + command + "\r\n"
            "echo " + END_MARKER.decode() + " %lasterror%\r\n"
            "reset -s\r\n")


# CSI sequences (ESC [ parameters intermediates final) and two-byte escapes:
# the terminal driver's cursor moves, colours and screen clears.
ANSI_ESCAPE = re.compile(rb"\x1b\[[0-?]*[ -/]*[@-~]|\x1b[@-Z\\-_]")
# The firmware's exception handler writes its dump straight to the serial port.
CPU_EXCEPTION = re.compile(rb"!!!! (X64|IA32) Exception Type - ([0-9A-Fa-f]+)")
BDS_FAILED = re.compile(rb"BdsDxe: failed to start Boot[0-9A-F]{4} [^\r\n]*")
# Secure Boot's verdict on an image it will not run: the boot manager's
# "Access Denied" on load, the built-in shell's "Security Violation" on start.
# (A boot option that fails with "Not Found", an empty DVD drive, is no verdict.)
REFUSED = re.compile(rb"BdsDxe: failed to (?:load|start) Boot[0-9A-F]{4} [^\r\n]*: "
                     rb"(?:Access Denied|Security Violation)")
SHELL_COUNTDOWN = b"Press ESC in"
# The boot stick edition's last line, which asks for a key.
STICK_LINE = re.compile(rb"Report (?:saved as \\tarvik\\(?P<name>[!-~]+)|not saved: [^\r\n]*)\. "
                        rb"Press a key to go on \(30 s\)\.\r\n")
STICK_FOLDER = "tarvik"


class BootError(Exception):
    """A boot that did not give a complete report; names the serial log kept.

    serial: the serial console seen (escapes stripped), empty if QEMU never ran;
    refusal: the boot manager's line refusing the image under Secure Boot, else None.
    """

    def __init__(self, message, serial=b"", refusal=None):
        super().__init__(message)
        self.serial = serial
        self.refusal = refusal


class BootResult:
    def __init__(self, report, serial, elapsed, status, log_dir, saved=None, stick_line=None, key_wait=None):
        self.report = report      # bytes, CR LF, exactly as the firmware printed it
        self.serial = serial      # the whole serial console, escapes stripped
        self.elapsed = elapsed    # seconds from QEMU start to the end of the report
        self.status = status      # the shell's %lasterror% (shell mode), else None
        self.log_dir = log_dir
        self.saved = saved        # the file `tarvik.efi > report.txt` wrote (save_file), else None
        self.stick_line = stick_line  # the stick edition's line after the report (str, no CR LF), else None
        self.key_wait = key_wait  # seconds from that line to the boot manager's next line
        self.stick_files = {}     # what the stick edition saved: {name in \tarvik\: bytes}


def strip_escapes(data):
    return ANSI_ESCAPE.sub(b"", data)


def run_tool(argv, env=None):
    try:
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    except FileNotFoundError:
        raise BootError("%s not found (install the dosfstools and mtools packages)" % argv[0])
    if done.returncode != 0:
        raise BootError("%s failed: %s" % (" ".join(argv), done.stdout.decode(errors="replace").strip()))


def make_disk(path, files):
    """A FAT disk image holding files {path in the image: host file or bytes}."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    # mkfs.fat lives in sbin, which a user's PATH may not hold.
    mkfs = shutil.which("mkfs.fat") or shutil.which("mkfs.fat", path="/usr/sbin:/sbin") or "mkfs.fat"
    run_tool([mkfs, "-C", "-n", "TARVIK", path, "2048"], env)
    made = set()
    for target in sorted(files):
        parts = target.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folder = "/".join(parts[:i])
            if folder not in made:
                run_tool(["mmd", "-i", path, "::/" + folder], env)
                made.add(folder)
        source = files[target]
        if isinstance(source, bytes):
            staged = path + ".staged"
            with open(staged, "wb") as f:
                f.write(source)
            source = staged
        run_tool(["mcopy", "-i", path, source, "::/" + target], env)
    if os.path.exists(path + ".staged"):
        os.unlink(path + ".staged")


def find_report(serial, mode):
    """(report, status, done) from the serial output seen so far.

    The report starts at the banner. In boot-manager mode it ends where the
    boot manager speaks again (its next "BdsDxe:" line, whatever it says);
    in shell mode, at the harness's end marker, after which the status follows.
    """
    start = serial.find(BANNER)
    if start < 0:
        return None, None, False
    if mode == "shell":
        end = serial.find(END_MARKER, start)
        if end < 0:
            return None, None, False
        line_end = serial.find(b"\r\n", end)
        if line_end < 0:
            return None, None, False
        status = serial[end + len(END_MARKER):line_end].strip().decode(errors="replace")
        return serial[start:end], status, True
    end = serial.find(b"BdsDxe:", start)
    # Done once that line is complete, so that its message can be read whole.
    if end < 0 or serial.find(b"\r\n", end) < 0:
        return None, None, False
    return serial[start:end], None, True


def firmware_for(arch, secure_boot=False):
    """The firmware files and machine options of arch, or raise BootError."""
    table = SECURE_BOOT_FIRMWARE if secure_boot else FIRMWARE
    if arch not in table:
        raise BootError("no %sfirmware for %r (%s)" % (
            "Secure Boot " if secure_boot else "", arch, " or ".join(sorted(table))))
    firmware = table[arch]
    for path in (firmware["code"], firmware["vars"]):
        if not os.path.isfile(path):
            raise BootError("firmware file %s is missing (install the ovmf and ovmf-ia32 packages)" % path)
    return firmware


def check_cpu(arch, cpu, smp=None, qemu="qemu-system-x86_64", timeout=30):
    """Whether the CPU model (with its properties and the -smp topology) has
    long mode, asked of QEMU itself (QMP) with the machine paused before its
    first instruction; raises BootError with QEMU's own words if QEMU refuses
    the model, a property or the topology."""
    firmware = firmware_for(arch)
    if shutil.which(qemu) is None:
        raise BootError("%s not found (install the qemu-system-x86 package)" % qemu)
    argv = [qemu, "-accel", "tcg", *firmware["machine"], "-cpu", cpu, *(["-smp", smp] if smp else []),
            "-display", "none", "-nodefaults", "-S", "-qmp", "stdio"]
    with tempfile.TemporaryFile() as err:
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err, text=True)
        # QEMU answers at once; a QEMU that does not is stopped, by its own id.
        watchdog = threading.Timer(timeout, proc.kill)
        watchdog.start()

        def ask(command, arguments=None):
            try:
                proc.stdin.write(json.dumps({"execute": command, "arguments": arguments or {}}) + "\n")
                proc.stdin.flush()
            except OSError:
                return None
            for line in proc.stdout:
                answer = json.loads(line)
                if "return" in answer or "error" in answer:
                    return answer.get("return")
            return None

        try:
            cpus = ask("qmp_capabilities") is not None and ask("query-cpus-fast")
            lm = ask("qom-get", {"path": cpus[0]["qom-path"], "property": "lm"}) if cpus else None
            ask("quit")
        finally:
            watchdog.cancel()
            if proc.poll() is None:
                proc.kill()
            proc.wait()
        err.seek(0)
        said = qemu_messages(err.read().decode(errors="replace"))
    if not cpus:
        hint = " (qemu-system-x86_64 -cpu help lists the models)" if any(
            "unable to find CPU model" in line for line in said) else ""
        raise BootError("QEMU refuses -cpu %s%s: %s%s" % (
            cpu, " -smp " + smp if smp else "", "; ".join(said) or "exit status %s" % proc.returncode, hint))
    if not isinstance(lm, bool):
        raise BootError("QEMU did not say whether -cpu %s has long mode" % cpu)
    return lm


def qemu_messages(text):
    """QEMU's messages, less the warnings about each feature TCG drops (those
    are not the reason for anything)."""
    return [line for line in text.splitlines()
            if line.strip() and "TCG doesn't support requested feature" not in line]


def boot(arch, mode, cpu="max", efi=None, disk=None, timeout=150, log_dir=None,
         qemu="qemu-system-x86_64", memory="256", smp=None, save_file=False,
         secure_boot=False, usb=False, work_dir=None, print_command=False, args="",
         readonly=False, disk_in_place=False, send_key=True):
    """Boot one image and return its BootResult, or raise BootError.

    arch: "X64" or "IA32" (which firmware); mode: "boot-manager", "shell" or
    "disk" (boot the prepared disk image given as disk= as it stands).
    smp: a QEMU -smp topology ("4,cores=2,threads=2"); the image runs on the
    first processor, whose leaves then describe that topology.
    save_file: (shell mode) also run `tarvik.efi > report.txt` and return
    that file's bytes as BootResult.saved.
    secure_boot: (X64) the firmware with Debian's test keys enrolled, Secure
    Boot enforced; an image it refuses raises BootError with its refusal.
    usb: attach the disk as a removable USB stick instead of an IDE disk.
    args: (shell mode) the image's arguments, e.g. "-a".
    readonly: attach it write-protected.
    disk_in_place: (disk mode) boot the disk image itself, not a copy, so that
    what the guest writes stays in it (a second boot sees the first's files).
    send_key: type a key once the stick edition asks for one; without it the
    edition ends its wait on its own.
    log_dir: where the serial log, QEMU's messages and the report are written;
    without one a temporary folder is used, removed after success and kept
    (and named in the error) after a failure.
    work_dir: keep the run's disk and variable store there (and the logs, if
    no log_dir is given), so that the QEMU command line can be repeated by hand.
    print_command: write that command line to standard error before the boot.
    """
    if mode not in MODES:
        raise BootError("unknown mode %r (%s)" % (mode, ", ".join(MODES)))
    if BANNER is None:
        raise BootError("no line-forms.json in the build folder (TARVIK_BUILD_DIR): build first")
    firmware = firmware_for(arch, secure_boot)
    if shutil.which(qemu) is None:
        raise BootError("%s not found (install the qemu-system-x86 package)" % qemu)

    if log_dir is None and work_dir is not None:
        log_dir = work_dir
    temporary = log_dir is None
    if temporary:
        log_dir = tempfile.mkdtemp(prefix="tarvik-%s-%s-" % (arch, mode))
    else:
        os.makedirs(log_dir, exist_ok=True)
    if work_dir is None:
        work = tempfile.mkdtemp(prefix="tarvik-qemu-")
    else:
        work = work_dir
        os.makedirs(work, exist_ok=True)
    serial_log = os.path.join(log_dir, "serial.log")
    qemu_log = os.path.join(log_dir, "qemu.log")
    try:
        vars_copy = os.path.join(work, "vars.fd")
        shutil.copyfile(firmware["vars"], vars_copy)
        disk_path = os.path.join(work, "disk.img")
        if os.path.exists(disk_path):
            os.unlink(disk_path)
        if mode == "disk":
            if disk is None or not os.path.isfile(disk):
                raise BootError("disk image %r not found" % disk)
            if disk_in_place:
                disk_path = disk
            else:
                shutil.copyfile(disk, disk_path)
        else:
            if efi is None or not os.path.isfile(efi):
                raise BootError("image %r not found (build it first)" % efi)
            if mode == "boot-manager":
                make_disk(disk_path, {"EFI/BOOT/" + firmware["boot_file"]: efi})
            else:
                make_disk(disk_path, {"tarvik.efi": efi, "startup.nsh": startup_nsh(save_file, args).encode()})

        drive = "format=raw,file=" + disk_path + (",readonly=on" if readonly else "")
        if usb:
            attach = ["-drive", "if=none,id=stick," + drive,
                      "-device", "qemu-xhci", "-device", "usb-storage,drive=stick,removable=on"]
        else:
            attach = ["-drive", "if=ide," + drive]
        argv = [qemu, "-accel", "tcg", *firmware["machine"], "-cpu", cpu, "-m", memory,
                "-display", "none", "-vga", "none", "-monitor", "none", "-serial", "stdio",
                "-no-reboot", "-net", "none", *(["-smp", smp] if smp else []),
                "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + firmware["code"],
                "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy,
                *attach]
        if print_command:
            print("QEMU command line:\n  " + shlex.join(argv), file=sys.stderr, flush=True)
        with open(os.path.join(log_dir, "qemu.cmd"), "w") as f:
            f.write(shlex.join(argv) + "\n")
        result = _run_qemu(argv, arch, mode, timeout, log_dir, serial_log, qemu_log, temporary, send_key)
        if result.stick_line is not None:
            result.stick_files = read_stick_files(disk_path, result.log_dir)
        if save_file and mode == "shell":
            # QEMU has exited: what the guest wrote is in the disk image.
            saved_path = os.path.join(work, SAVED_REPORT)
            run_tool(["mcopy", "-n", "-i", disk_path, "::/" + SAVED_REPORT, saved_path],
                     dict(os.environ, MTOOLS_SKIP_CHECK="1"))
            with open(saved_path, "rb") as f:
                result.saved = f.read()
            if result.log_dir:
                shutil.copyfile(saved_path, os.path.join(result.log_dir, "saved-" + SAVED_REPORT))
        return result
    finally:
        if work_dir is None:
            shutil.rmtree(work, ignore_errors=True)


def read_stick_files(disk_path, log_dir=None):
    """{name: bytes} of every file in the disk image's \\tarvik\\ folder (empty
    without one), copied into log_dir/stick/ too."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    listing = subprocess.run(["mdir", "-b", "-i", disk_path, "::/" + STICK_FOLDER],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    if listing.returncode != 0:
        return {}
    files = {}
    for line in listing.stdout.decode(errors="replace").splitlines():
        name = line.strip().rsplit("/", 1)[-1]
        if not name or line.strip().endswith("/"):
            continue
        got = subprocess.run(["mcopy", "-n", "-i", disk_path, "::/%s/%s" % (STICK_FOLDER, name), "-"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        if got.returncode != 0:
            raise BootError("cannot read \\%s\\%s from %s: %s" % (
                STICK_FOLDER, name, disk_path, got.stderr.decode(errors="replace").strip()))
        files[name] = got.stdout
        if log_dir:
            os.makedirs(os.path.join(log_dir, "stick"), exist_ok=True)
            with open(os.path.join(log_dir, "stick", name), "wb") as f:
                f.write(got.stdout)
    return files


def _run_qemu(argv, arch, mode, timeout, log_dir, serial_log, qemu_log, temporary, send_key=True):
    raw = bytearray()
    started = time.monotonic()
    with open(qemu_log, "wb") as err:
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=err, start_new_session=True)
    report = status = None
    failure = None
    key_sent = False
    stick_seen = None   # when the stick edition's line came
    try:
        os.set_blocking(proc.stdout.fileno(), False)
        eof = False
        while True:
            remaining = started + timeout - time.monotonic()
            if remaining <= 0:
                failure = "no complete report within %d s" % timeout
                break
            if not eof:
                ready, _, _ = select.select([proc.stdout], [], [], min(remaining, 1.0))
                if ready:
                    chunk = proc.stdout.read(65536)
                    if chunk:
                        raw.extend(chunk)
                    else:
                        eof = True
            else:
                time.sleep(0.1)
            serial = strip_escapes(bytes(raw))
            report, status, done = find_report(serial, mode)
            if mode != "shell" and stick_seen is None and BANNER in serial and \
                    STICK_LINE.search(serial, serial.find(BANNER)):
                stick_seen = time.monotonic()
                if send_key:
                    try:
                        proc.stdin.write(b" ")
                        proc.stdin.flush()
                    except OSError:
                        pass
            if done:
                elapsed = time.monotonic() - started
                # An image that returns an error status is reported so by the
                # boot manager right after its output.
                failed = BDS_FAILED.match(serial, serial.find(BANNER) + len(report))
                if mode != "shell" and failed:
                    failure = "the image returned an error: " + failed.group(0).decode(errors="replace")
                break
            exception = CPU_EXCEPTION.search(serial)
            if exception:
                failure = "the processor took exception %s (%s)" % (
                    exception.group(2).decode(), exception.group(1).decode())
                break
            if BANNER not in serial:
                refused = REFUSED.search(serial)
                if refused:
                    failure = "the firmware refused the image: " + refused.group(0).decode(errors="replace")
                    break
                failed = BDS_FAILED.search(serial)
                if failed:
                    failure = "the boot manager could not start the image: " + failed.group(0).decode(errors="replace")
                    break
                if b'starting Boot0000 "UiApp"' in serial or b"Shell> " in serial:
                    failure = "the firmware went on without starting the image (no banner)"
                    break
            if mode == "shell" and not key_sent and SHELL_COUNTDOWN in serial:
                # Any key but ESC skips the shell's 5-second countdown.
                try:
                    proc.stdin.write(b" ")
                    proc.stdin.flush()
                except OSError:
                    pass
                key_sent = True
            if eof and proc.poll() is not None:
                failure = "QEMU exited with status %s before the report was complete" % proc.returncode
                break
    finally:
        if mode == "shell" and failure is None:
            # `reset -s` follows the marker; give it a moment to power off.
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
        if proc.poll() is None:
            os.kill(proc.pid, signal.SIGKILL)
        proc.wait()
        if proc.stdin:
            try:
                proc.stdin.close()
            except OSError:
                pass
        try:
            raw.extend(proc.stdout.read() or b"")
        except (OSError, ValueError):
            pass
        proc.stdout.close()
        with open(serial_log, "wb") as f:
            f.write(bytes(raw))
    serial = strip_escapes(bytes(raw))
    with open(os.path.join(log_dir, "serial.txt"), "wb") as f:
        f.write(serial)
    if failure is None and mode == "shell" and status not in ("0", "0x0"):
        failure = "tarvik.efi returned status %s in the shell (expected 0)" % status
    if failure is not None:
        with open(qemu_log, "rb") as f:
            said = qemu_messages(f.read().decode(errors="replace"))
        if not serial.strip() and proc.returncode not in (0, -signal.SIGKILL) and said:
            # QEMU refused its command line (a CPU property, a topology): its
            # own words are the reason, not the silence of a firmware that never ran.
            raise BootError("QEMU refused to start (exit status %d): %s. Log kept: %s" % (
                proc.returncode, "\n  ".join(said[-10:]), qemu_log), serial)
        if not serial.strip():
            seen = "the firmware printed nothing" + (
                " (the X64 firmware needs a CPU model with long mode)"
                if arch == "X64" and failure.startswith("QEMU exited") else "")
        else:
            seen = "banner seen" if BANNER in serial else "no banner seen"
        detail = ("\n  QEMU said: " + "\n    ".join(said[-10:])) if said else ""
        refused = REFUSED.search(serial) if BANNER not in serial else None
        raise BootError("%s; %s. Serial log kept: %s%s" % (failure, seen, serial_log, detail), serial,
                        refused.group(0).decode(errors="replace") if refused else None)
    stick_line = key_wait = None
    last = STICK_LINE.search(report) if mode != "shell" else None
    if last and last.end() == len(report):
        report, stick_line = report[:last.start()], last.group(0)[:-2].decode()
        key_wait = started + elapsed - stick_seen
    with open(os.path.join(log_dir, "report.txt"), "wb") as f:
        f.write(report)
    result = BootResult(report, serial, elapsed, status, log_dir, stick_line=stick_line, key_wait=key_wait)
    if temporary:
        shutil.rmtree(log_dir, ignore_errors=True)
        result.log_dir = None
    return result


def main():
    parser = argparse.ArgumentParser(
        description="Boot tarvik on OVMF under QEMU (TCG) and print the report it wrote to the serial console.")
    parser.add_argument("--arch", choices=sorted(FIRMWARE), default="X64")
    parser.add_argument("--mode", choices=MODES, default="boot-manager",
                        help="boot-manager: start EFI/BOOT/BOOT*.EFI; shell: run tarvik.efi from startup.nsh; "
                             "disk: boot the disk image given with --disk")
    parser.add_argument("--cpu", default="max", help="QEMU CPU model with properties (default: max)")
    parser.add_argument("--smp", help="QEMU -smp topology, e.g. 4,cores=2,threads=2 (default: one processor)")
    parser.add_argument("--image", help="the tarvik.efi to boot (boot-manager and shell modes)")
    parser.add_argument("--disk", help="the disk image to boot (disk mode)")
    parser.add_argument("--timeout", type=float, default=150, help="seconds before QEMU is stopped (default: 150)")
    parser.add_argument("--log-dir", help="keep the serial log and the report here")
    parser.add_argument("--output", help="write the report to this file instead of standard output")
    parser.add_argument("--args", default="", help="(shell mode) the image's arguments, e.g. -a")
    parser.add_argument("--save-file", help="(shell mode) also run tarvik.efi > report.txt and copy that file here")
    parser.add_argument("--secure-boot", action="store_true",
                        help="(X64) the firmware with Debian's test keys enrolled, Secure Boot enforced")
    parser.add_argument("--usb", action="store_true", help="attach the disk as a removable USB stick")
    parser.add_argument("--work-dir", help="keep the run's disk and variable store (and logs) here")
    parser.add_argument("--print-command", action="store_true", help="write the QEMU command line to standard error")
    parser.add_argument("--check-cpu", action="store_true",
                        help="boot nothing: exit 0 if QEMU accepts --cpu and --smp and the firmware of --arch "
                             "can run on that processor; else say why and exit 2 (QEMU refuses them) or 3 "
                             "(no long mode for X64)")
    args = parser.parse_args()
    if args.check_cpu:
        try:
            long_mode = check_cpu(args.arch, args.cpu, args.smp)
        except BootError as e:
            print("qemu_boot: %s" % e, file=sys.stderr)
            return 2
        if args.arch == "X64" and not long_mode:
            print("qemu_boot: -cpu %s has no long mode, which the X64 firmware needs (the IA32 image runs on it)"
                  % args.cpu, file=sys.stderr)
            return 3
        return 0
    try:
        result = boot(args.arch, args.mode, cpu=args.cpu, efi=args.image, disk=args.disk,
                      timeout=args.timeout, log_dir=args.log_dir, smp=args.smp,
                      save_file=bool(args.save_file), secure_boot=args.secure_boot, usb=args.usb,
                      work_dir=args.work_dir, print_command=args.print_command, args=args.args)
    except BootError as e:
        print("qemu_boot: %s %s on -cpu %s: %s" % (args.arch, args.mode, args.cpu, e), file=sys.stderr)
        return 1
    if args.save_file:
        with open(args.save_file, "wb") as f:
            f.write(result.saved)
    if args.output:
        with open(args.output, "wb") as f:
            f.write(result.report)
    else:
        sys.stdout.buffer.write(result.report)
        sys.stdout.buffer.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
