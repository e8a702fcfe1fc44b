#!/usr/bin/python3
"""Boot tarvik on OVMF or U-Boot under QEMU and cut its report out of the
serial console.

The ways to start the image, as a user would:
  boot-manager  (OVMF) the image sits at EFI/BOOT/BOOTX64.EFI (or
                BOOTIA32.EFI) on a FAT disk and the boot manager starts it;
  boot-entry    (OVMF) a first boot makes a boot entry Boot0009 for
                \tarvik.efi whose optional data are the image's arguments
                (as efibootmgr -u or a setup menu makes one) and a BootOrder
                of it alone; a second boot, on the same variable store,
                starts it (X64 and IA32);
  shell         (OVMF) the disk holds no boot file, so the firmware falls
                through to its UEFI shell, which runs startup.nsh: tarvik.efi,
                then an end marker with the image's status, then `reset -s`;
  bootefi       (U-Boot) autoboot is stopped at the prompt, bootargs set to
                the image's arguments, and the image loaded from the disk and
                started with `bootefi`, then an end marker;
  disk          a prepared disk image (the build's bootable tarvik.img) as it
                stands: OVMF's boot manager or U-Boot's distro boot starts
                its removable-media path.
Every disk is partitioned as the build's tarvik.img is (an MBR, one FAT
partition of type 0xEF at 1 MiB); volume() names its FAT volume for mtools.
The disk is an IDE hard disk, or (usb) a removable USB mass-storage stick as
on a lab machine, writable or (readonly) write-protected. The boot stick
edition (the disk image's EFI/BOOT/BOOT*.EFI) ends its report with one line
saying where it saved it, then waits for a key: the harness cuts that line
off the report, types a key on the serial console (unless told not to) and
copies the saved files out of the disk once QEMU has ended. With secure_boot the X64 firmware enforces Secure Boot with
Debian's test keys enrolled, and an image it refuses is reported as such.

Nothing in either firmware powers the machine off after a boot-manager start, so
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
# Where the image's output starts from the shell (the shell's own lines come
# before it).
START_MARKER = b"TARVIK-HARNESS-START"
SAVED_REPORT = "report.txt"


def startup_nsh(save_file, args="", commands=None):
    """The shell script; with save_file the report is first saved to a file as
    a user would keep it (the shell writes UCS-2 with a byte-order mark).
    args follow the image's name on its command line; commands, when given,
    are run in its place (their output is the run's, the last one's status
    its status)."""
    command = "tarvik.efi" + (" " + args if args else "")
    return ("@echo -off\r\n"
            "fs0:\r\n"
            + (command + " > " + SAVED_REPORT + "\r\n" if save_file else "")
            + "echo " + START_MARKER.decode() + "\r\n"
            + "".join(line + "\r\n" for line in (commands or [command]))
            + "echo " + END_MARKER.decode() + " %lasterror%\r\n"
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


class ImageRefused(BootError):
    """The image ran, printed no report and returned an error: it refused its
    arguments. output: what it printed (CR LF); status: the firmware's word
    for what it returned."""

    def __init__(self, message, serial, output, status):
        super().__init__(message, serial)
        self.output = output
        self.status = status


def split_output(output):
    """(messages, shown) of what the image printed before its banner (or
    instead of it): its own "tarvik: " lines, and the rest (the usage and
    help that -? asked for), each as bytes with CR LF."""
    messages, shown = [], []
    for line in output.splitlines(keepends=True):
        (messages if line.startswith(MESSAGE_PREFIX) else shown).append(line)
    return b"".join(messages), b"".join(shown)


class BootResult:
    def __init__(self, report, serial, elapsed, status, log_dir, saved=None, stick_line=None, key_wait=None,
                 output=None):
        self.report = report      # bytes, CR LF, exactly as the firmware printed it
        # all the image printed (its lines before the banner too), or the
        # report alone where the start of its output is not seen
        self.output = report if output is None else output
        self.serial = serial      # the whole serial console, escapes stripped
        self.elapsed = elapsed    # seconds from QEMU start to the end of the report
        # the shell's %lasterror% (shell mode), U-Boot's "r =" ("0" without
        # one, bootefi mode), the name of OVMF's failure after the image (its
        # other modes, None without one)
        self.status = status
        self.log_dir = log_dir
        self.saved = saved        # the file `tarvik.efi > report.txt` wrote (save_file), else None
        self.stick_line = stick_line  # the stick edition's line after the report (str, no CR LF), else None
        self.key_wait = key_wait  # seconds from that line to the boot manager's next line
        self.stick_files = {}     # what the stick edition saved: {name in \tarvik\: bytes}
        self.dropped = []         # the CPU model's features that QEMU said TCG dropped


# Debian's u-boot-qemu: a ROM with UEFI support for each architecture. The
# qemu-x86 ROM boots under qemu-system-x86_64 too, so the IA32 image runs on
# the same emulated processor as the X64 one. U-Boot offers no MP Services
# protocol and no UEFI shell.
UBOOT_DIR = "/usr/lib/u-boot"
UBOOT_FIRMWARE = {
    "X64": {"rom": os.path.join(UBOOT_DIR, "qemu-x86_64", "u-boot.rom"), "boot_file": "BOOTX64.EFI"},
    "IA32": {"rom": os.path.join(UBOOT_DIR, "qemu-x86", "u-boot.rom"), "boot_file": "BOOTIA32.EFI"},
}
FIRMWARES = ("ovmf", "u-boot")
# The start modes of each firmware.
FIRMWARE_MODES = {"ovmf": ("boot-manager", "boot-entry", "shell", "disk"), "u-boot": ("bootefi", "disk")}
MODES = ("boot-manager", "boot-entry", "shell", "bootefi", "disk")

UBOOT_AUTOBOOT = b"Hit any key to stop autoboot"
UBOOT_PROMPT = b"\n=> "
# What U-Boot says once an image it started has returned: its own line for
# an error status, and the distro boot script's line after bootefi returns
# (whatever the status).
UBOOT_RETURNED = re.compile(rb"^(?:## Application failed, r = (?P<status>[0-9]+)"
                            rb"|EFI LOAD FAILED: continuing\.\.\.)\r?$", re.M)
# U-Boot's console writes each LF as CR LF, so the CR LF the image writes
# arrives as CR CR LF; the report is kept as the image wrote it.
UBOOT_LINE_END = b"\r\r\n"
# A line the harness prints itself, at the start of a line (the typed
# command's echo holds the marker too, after the prompt).
MARKER_LINE = re.compile(rb"^" + re.escape(END_MARKER) + rb"[^\r\n]*\r\n", re.M)
START_LINE = re.compile(rb"^" + re.escape(START_MARKER) + rb"\r\n", re.M)
# The firmware's last line before the image's own output: OVMF's boot
# manager starting a boot option (not its own setup or shell), U-Boot's
# "Booting /\tarvik.efi" of bootefi and of its distro boot.
IMAGE_STARTED = {
    "ovmf": re.compile(rb'^BdsDxe: starting Boot[0-9A-F]{4} "(?!UiApp"|EFI Internal Shell")[^\r\n]*\r\n', re.M),
    "u-boot": re.compile(rb"^Booting /[^\r\n]*\r\n", re.M),
}
# The status codes of the UEFI specification that an image may return, by
# their number less the error bit (as the shell's %lasterror% and U-Boot's
# "r =" give them).
EFI_STATUS_NAMES = (
    "EFI_SUCCESS", "EFI_LOAD_ERROR", "EFI_INVALID_PARAMETER", "EFI_UNSUPPORTED", "EFI_BAD_BUFFER_SIZE",
    "EFI_BUFFER_TOO_SMALL", "EFI_NOT_READY", "EFI_DEVICE_ERROR", "EFI_WRITE_PROTECTED", "EFI_OUT_OF_RESOURCES",
    "EFI_VOLUME_CORRUPTED", "EFI_VOLUME_FULL", "EFI_NO_MEDIA", "EFI_MEDIA_CHANGED", "EFI_NOT_FOUND",
    "EFI_ACCESS_DENIED", "EFI_NO_RESPONSE", "EFI_NO_MAPPING", "EFI_TIMEOUT", "EFI_NOT_STARTED",
    "EFI_ALREADY_STARTED", "EFI_ABORTED", "EFI_ICMP_ERROR", "EFI_TFTP_ERROR", "EFI_PROTOCOL_ERROR",
    "EFI_INCOMPATIBLE_VERSION", "EFI_SECURITY_VIOLATION", "EFI_CRC_ERROR")
# What each way of starting passes on to the image whole, measured: U-Boot's
# command line (setenv bootargs ARGS typed at its prompt) keeps 512
# characters (of 3000 typed, the image got the first 496 of ARGS) and its
# setenv takes 16 words (15 words of ARGS leave bootargs as they were,
# with setenv's usage); the boot entry that the shell's setvar writes (4 hex
# digits a character on its line) carried 1600 characters, and with 2000
# the image got none.
MAX_ARGS_CHARS = {"bootefi": 495, "boot-entry": 1600}
MAX_UBOOT_WORDS = 14
# The image's own messages start so; what else it prints before its banner
# (or instead of it) is what it was asked for: the usage and help of -?.
MESSAGE_PREFIX = b"tarvik: "

# The boot entry of boot-entry mode: its number, and the global variable
# GUID of Boot#### and BootOrder.
BOOT_ENTRY = 0x0009
GLOBAL_VARIABLE = "8BE4DF61-93CA-11D2-AA0D-00E098032B8C"
BOOT_ENTRY_MADE = b"TARVIK-HARNESS-ENTRY-MADE"

# QEMU's word for a feature of the CPU model that TCG cannot give.
DROPPED_FEATURE = re.compile(r"TCG doesn't support requested feature: (\S+)")


def strip_escapes(data):
    return ANSI_ESCAPE.sub(b"", data)


def run_tool(argv, env=None):
    try:
        done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
    except FileNotFoundError:
        raise BootError("%s not found (install the dosfstools, mtools and fdisk packages)" % argv[0])
    if done.returncode != 0:
        raise BootError("%s failed: %s" % (" ".join(argv), done.stdout.decode(errors="replace").strip()))


def sbin_tool(name):
    """A tool from sbin, which a user's PATH may not hold."""
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin") or name


def volume(disk):
    """mtools' name of the disk image's FAT volume: IMG@@BYTES, its first
    partition where its MBR says it starts (that of type 0xEF), or IMG
    itself when the image is one FAT volume without a partition table (its
    first sector a boot sector, which starts with a jump)."""
    with open(disk, "rb") as f:
        first = f.read(512)
    if len(first) < 512 or first[510:512] != b"\x55\xaa":
        raise BootError("%s is no disk image: its first sector ends without 55 AA" % disk)
    if first[0] in (0xEB, 0xE9):
        return disk
    if first[446 + 4] != 0xEF:
        raise BootError("%s holds no MBR with a first partition of type 0xEF" % disk)
    return "%s@@%d" % (disk, int.from_bytes(first[446 + 8:446 + 12], "little") * 512)


def make_disk(path, files):
    """A disk image as the build's tarvik.img is laid out (an MBR, one FAT
    partition of type 0xEF at 1 MiB) holding files {path in the volume: host
    file or bytes}."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    run_tool([sbin_tool("mkfs.fat"), "--offset", "2048", "-h", "2048", "-C", "-n", "TARVIK", path, "2048"], env)
    table = subprocess.run([sbin_tool("sfdisk"), "--quiet", "--wipe", "never", path],
                           input=b"label: dos\nunit: sectors\n\nstart=2048, size=4096, type=ef\n",
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if table.returncode != 0:
        raise BootError("sfdisk %s failed: %s" % (path, table.stdout.decode(errors="replace").strip()))
    target_volume = volume(path)
    made = set()
    for target in sorted(files):
        parts = target.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            folder = "/".join(parts[:i])
            if folder not in made:
                run_tool(["mmd", "-i", target_volume, "::/" + folder], env)
                made.add(folder)
        source = files[target]
        if isinstance(source, bytes):
            staged = path + ".staged"
            with open(staged, "wb") as f:
                f.write(source)
            source = staged
        run_tool(["mcopy", "-i", target_volume, source, "::/" + target], env)
    if os.path.exists(path + ".staged"):
        os.unlink(path + ".staged")


def boot_entry_nsh(args):
    """The first boot of boot-entry mode: the shell writes Boot0009 (active,
    described "tarvik", the short-form file path \\tarvik.efi, args as its
    optional data in UCS-2 without a terminator, as efibootmgr -u writes
    them) and BootOrder holding it alone, then powers off."""
    def ucs2(text):
        return text.encode("utf-16-le") + b"\0\0"
    path = ucs2("\\tarvik.efi")
    file_path = bytes([4, 4]) + (4 + len(path)).to_bytes(2, "little") + path + bytes([0x7F, 0xFF, 4, 0])
    entry = (1).to_bytes(4, "little") + len(file_path).to_bytes(2, "little") + ucs2("tarvik") + file_path + \
        args.encode("utf-16-le")
    setvar = "setvar %s -guid " + GLOBAL_VARIABLE + " -bs -rt -nv =H%s\r\n"
    return ("@echo -off\r\n"
            + setvar % ("Boot%04X" % BOOT_ENTRY, entry.hex().upper())
            + setvar % ("BootOrder", BOOT_ENTRY.to_bytes(2, "little").hex().upper())
            + "echo " + BOOT_ENTRY_MADE.decode() + "\r\n"
            "reset -s\r\n")


def uboot_commands(image, args):
    """What the harness types at U-Boot's prompt in bootefi mode: bootargs
    (as the build has them when args is None), the image from the disk's
    first partition, bootefi, the end marker."""
    return ([] if args is None else ["setenv bootargs " + args]) + [
        "ide reset",
        "load ide 0:1 ${kernel_addr_r} /" + image,
        "bootefi ${kernel_addr_r}; echo " + END_MARKER.decode(),
    ]


def status_name(status):
    """The EFI status name of what the firmware said the image returned: the
    shell's %lasterror% ("0x2"), U-Boot's "r =" ("2"), OVMF's words after a
    failed start ("Invalid Parameter"); None for none said (success)."""
    if status is None:
        return "EFI_SUCCESS"
    if status.startswith("EFI_"):
        return status
    try:
        number = int(status, 16) if status.lower().startswith("0x") else int(status)
    except ValueError:
        return "EFI_" + status.strip().upper().replace(" ", "_")
    return EFI_STATUS_NAMES[number] if 0 <= number < len(EFI_STATUS_NAMES) else "status %s" % status


def check_image_args(args, mode, firmware="ovmf"):
    """Refuses (BootError) arguments that the way of starting cannot carry to
    the image whole, before anything boots: a quote left open (U-Boot then
    waits for the rest of the line, the shell stops its script with "Script
    Error Status: Invalid Parameter"), more than U-Boot's setenv takes, a
    line longer than U-Boot's or setvar's (see MAX_ARGS_CHARS)."""
    if not args:
        return
    where = {"bootefi": "U-Boot's setenv bootargs", "shell": "the shell's command line",
             "boot-entry": "the shell's setvar that writes the boot entry"}.get(mode)
    if where is None:
        return
    if mode != "boot-entry" and args.count('"') % 2:
        raise BootError("the image's arguments %s hold an unbalanced quote, which %s cannot pass on" % (
            shlex.quote(args), where))
    if mode in MAX_ARGS_CHARS and len(args) > MAX_ARGS_CHARS[mode]:
        raise BootError("the image's arguments are %d characters long; %s takes at most %d" % (
            len(args), where, MAX_ARGS_CHARS[mode]))
    words = len(re.findall(r'(?:[^\s"]|"[^"]*")+', args))
    if mode == "bootefi" and words > MAX_UBOOT_WORDS:
        raise BootError("the image's arguments are %d words; %s takes at most %d" % (words, where, MAX_UBOOT_WORDS))


def find_output(serial, mode, firmware="ovmf"):
    """(output, status, done): all that the image printed, from the
    firmware's last line before it (see IMAGE_STARTED, the shell's start
    marker; the banner where neither is seen) to where the report ends (see
    find_report), and the status the firmware said it returned."""
    if mode == "shell":
        started = START_LINE.search(serial)
    else:
        started = IMAGE_STARTED[firmware].search(serial)
    banner = serial.find(BANNER)
    # A console that starts at the banner (the boot after a reset) has the
    # firmware's next lines after it, not before.
    if started is None or 0 <= banner < started.start():
        start = banner
        if start < 0:
            return None, None, False
    else:
        start = started.end()
    end, status, done = _report_end(serial, start, mode, firmware)
    if not done:
        return None, None, False
    if mode not in ("shell", "bootefi") and firmware != "u-boot":
        # The boot manager's line after the image: its failure (the status
        # in its words after the last colon), or whatever it does next.
        failed = BDS_FAILED.match(serial, end)
        status = failed.group(0).decode(errors="replace") if failed else None
    return serial[start:end], status, True


def _report_end(serial, start, mode, firmware):
    """(end, status, done): where the image's output from start ends, as
    find_report tells it, and the status read there (None where OVMF's boot
    manager speaks again)."""
    if mode in ("shell", "bootefi"):
        marker = MARKER_LINE.search(serial, start)
        if not marker:
            return None, None, False
        end = marker.start()
        if mode == "shell":
            return end, serial[end + len(END_MARKER):marker.end()].strip().decode(errors="replace"), True
        failed = UBOOT_RETURNED.search(serial, start, end)
        if failed and failed.group("status"):
            return failed.start(), failed.group("status").decode(), True
        return end, "0", True
    if firmware == "u-boot":
        returned = UBOOT_RETURNED.search(serial, start)
        if not returned or serial.find(b"\n", returned.start()) < 0:
            return None, None, False
        return returned.start(), returned.group("status") and returned.group("status").decode(), True
    end = serial.find(b"BdsDxe:", start)
    # Done once that line is complete, so that its message can be read whole.
    if end < 0 or serial.find(b"\r\n", end) < 0:
        return None, None, False
    return end, None, True


def find_report(serial, mode, firmware="ovmf"):
    """(report, status, done) from the serial output seen so far.

    The report starts at the banner. In OVMF's boot-manager, boot-entry and
    disk modes it ends where the boot manager speaks again (its next
    "BdsDxe:" line, whatever it says); in shell mode, at the harness's end
    marker, after which the status follows; in U-Boot's bootefi mode at the
    end marker too, the status read from U-Boot's line for a failed image
    (0 without one); in U-Boot's disk mode where U-Boot says the image
    returned. serial is as console() gives it.
    """
    start = serial.find(BANNER)
    if start < 0:
        return None, None, False
    end, status, done = _report_end(serial, start, mode, firmware)
    if not done:
        return None, None, False
    return serial[start:end], status, True


def console(raw, firmware="ovmf"):
    """The serial output as the image wrote it: escapes stripped and, on
    U-Boot, the CR its console adds before each LF taken out again."""
    serial = strip_escapes(bytes(raw))
    return serial.replace(UBOOT_LINE_END, b"\r\n") if firmware == "u-boot" else serial


def firmware_for(arch, secure_boot=False, firmware="ovmf"):
    """The firmware files and machine options of arch, or raise BootError."""
    if firmware == "u-boot":
        if secure_boot:
            raise BootError("U-Boot is booted without Secure Boot here")
        if arch not in UBOOT_FIRMWARE:
            raise BootError("no U-Boot for %r (%s)" % (arch, " or ".join(sorted(UBOOT_FIRMWARE))))
        if not os.path.isfile(UBOOT_FIRMWARE[arch]["rom"]):
            raise BootError("U-Boot ROM %s is missing (install the u-boot-qemu package)" % UBOOT_FIRMWARE[arch]["rom"])
        return UBOOT_FIRMWARE[arch]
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


def dropped_features(qemu_log):
    """The features of the CPU model that QEMU said TCG dropped, in its order."""
    try:
        with open(qemu_log, "rb") as f:
            text = f.read().decode(errors="replace")
    except OSError:
        return []
    names = []
    for found in DROPPED_FEATURE.finditer(text):
        if found.group(1) not in names:
            names.append(found.group(1))
    return names


class _Run:
    """One boot's files and settings, as boot() prepares them."""

    def __init__(self, **settings):
        self.__dict__.update(settings)


def boot(arch, mode, cpu="max", efi=None, disk=None, timeout=150, log_dir=None,
         qemu="qemu-system-x86_64", memory="256", smp=None, save_file=False,
         secure_boot=False, usb=False, work_dir=None, print_command=False, args="",
         readonly=False, disk_in_place=False, send_key=True, firmware="ovmf", devices=(), read_files=True,
         resets=0, output_alone=False, shell_commands=None, disk_files=None, network=None):
    """Boot one image and return its BootResult, or raise BootError.

    arch: "X64" or "IA32" (which firmware and image); firmware: "ovmf" or
    "u-boot"; mode: one of FIRMWARE_MODES[firmware] (the module's text).
    smp: a QEMU -smp topology ("4,cores=2,threads=2"); the image runs on the
    first processor, whose leaves then describe that topology.
    save_file: (shell mode) also run `tarvik.efi > report.txt` and return
    that file's bytes as BootResult.saved.
    secure_boot: (OVMF X64) the firmware with Debian's test keys enrolled,
    Secure Boot enforced; an image it refuses raises BootError with its refusal.
    usb: (OVMF) attach the disk as a removable USB stick instead of an IDE disk.
    args: the image's arguments, e.g. "-a": on the shell's command line, as
    the boot entry's optional data (boot-entry), or as bootargs (bootefi;
    None keeps the bootargs the U-Boot build has).
    readonly: attach it write-protected.
    disk_in_place: (disk mode) boot the disk image itself, not a copy, so that
    what the guest writes stays in it (a second boot sees the first's files).
    send_key: type a key once the stick edition asks for one; without it the
    edition ends its wait on its own.
    resets: the report is that of the boot after this many resets (a
    watchdog that ended a boot which never returned): QEMU reboots on a
    reset instead of ending, and the boots before are left out.
    read_files: read what the stick edition saved in \\tarvik\\ (BootResult.stick_files)
    after the boot; a test of a damaged volume, that no reader should walk, leaves it.
    devices: QEMU -device arguments to add, e.g. a processor of another
    model or microcode revision hot-plugged into a free socket.
    output_alone: an image that prints no report but returns success (the
    usage and help of -?) is a result (its report empty, its output
    BootResult.output), not a BootError. An image that printed no report
    and returned an error raises ImageRefused with what it printed.
    shell_commands: (shell mode) the commands to run in place of
    `tarvik.efi ARGS`; disk_files: {path on the disk: host file or bytes}
    to put beside the image.
    network: QEMU arguments that give the machine its network (a NIC and
    its netdev, report_collector.network_arguments) in place of none.
    log_dir: where the serial log, QEMU's messages and the report are written;
    without one a temporary folder is used, removed after success and kept
    (and named in the error) after a failure.
    work_dir: keep the run's disk and variable store there (and the logs, if
    no log_dir is given), so that the QEMU command line can be repeated by hand.
    print_command: write that command line to standard error before the boot.
    """
    if firmware not in FIRMWARES:
        raise BootError("unknown firmware %r (%s)" % (firmware, ", ".join(FIRMWARES)))
    if mode not in FIRMWARE_MODES[firmware]:
        raise BootError("%s has no %r mode (%s)" % (firmware, mode, ", ".join(FIRMWARE_MODES[firmware])))
    if BANNER is None:
        raise BootError("no line-forms.json in the build folder (TARVIK_BUILD_DIR): build first")
    files = firmware_for(arch, secure_boot, firmware)
    if shutil.which(qemu) is None:
        raise BootError("%s not found (install the qemu-system-x86 package)" % qemu)
    check_image_args(args, mode, firmware)
    run = _prepare_folders(arch, mode, log_dir, work_dir)
    run.__dict__.update(firmware=firmware, files=files, mode=mode, arch=arch, timeout=timeout, send_key=send_key,
                        resets=resets, output_alone=output_alone, shell_commands=shell_commands,
                        disk_files=disk_files or {})
    try:
        disk_path = _prepare_disk(run, efi, disk, disk_in_place, save_file, args)
        argv = _qemu_command(run, qemu, cpu, memory, smp, disk_path, usb, readonly, network) + [
            arg for device in devices for arg in ("-device", device)]
        if print_command:
            print("QEMU command line:\n  " + shlex.join(argv), file=sys.stderr, flush=True)
        with open(os.path.join(run.log_dir, "qemu.cmd"), "w") as f:
            f.write(shlex.join(argv) + "\n")
        if mode == "bootefi":
            run.commands = uboot_commands("tarvik.efi", args)
            if print_command:
                print("typed at U-Boot's prompt (a key stops its autoboot):\n  " + "\n  ".join(run.commands),
                      file=sys.stderr, flush=True)
        if mode == "boot-entry":
            _make_boot_entry(run, argv)
        result = _run_qemu(argv, run)
        result.dropped = dropped_features(run.qemu_log)
        if result.stick_line is not None and read_files:
            result.stick_files = read_stick_files(disk_path, result.log_dir)
        if save_file and mode == "shell":
            result.saved = _saved_report(run, disk_path, result.log_dir)
        return result
    finally:
        if run.work_is_temporary:
            shutil.rmtree(run.work, ignore_errors=True)


def _prepare_folders(arch, mode, log_dir, work_dir):
    """Where the run keeps its logs and its disk and variable store."""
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
    qemu_log = os.path.join(log_dir, "qemu.log")
    # Each QEMU of the run adds its messages (boot-entry mode starts two).
    open(qemu_log, "wb").close()
    return _Run(log_dir=log_dir, logs_are_temporary=temporary, work=work, work_is_temporary=work_dir is None,
                serial_log=os.path.join(log_dir, "serial.log"), qemu_log=qemu_log,
                commands=[])


def _prepare_disk(run, efi, disk, disk_in_place, save_file, args):
    """The run's disk (and, on OVMF, its own copy of the variable store, made
    before QEMU starts); returns the disk's path."""
    if run.firmware == "ovmf":
        run.vars = os.path.join(run.work, "vars.fd")
        shutil.copyfile(run.files["vars"], run.vars)
    disk_path = os.path.join(run.work, "disk.img")
    if os.path.exists(disk_path):
        os.unlink(disk_path)
    if run.mode == "disk":
        if disk is None or not os.path.isfile(disk):
            raise BootError("disk image %r not found" % disk)
        if disk_in_place:
            return disk
        shutil.copyfile(disk, disk_path)
        return disk_path
    if efi is None or not os.path.isfile(efi):
        raise BootError("image %r not found (build it first)" % efi)
    extra = dict(run.disk_files)
    if run.mode == "boot-manager":
        make_disk(disk_path, dict(extra, **{"EFI/BOOT/" + run.files["boot_file"]: efi}))
    elif run.mode == "boot-entry":
        make_disk(disk_path, dict(extra, **{"tarvik.efi": efi, "startup.nsh": boot_entry_nsh(args).encode()}))
    elif run.mode == "shell":
        make_disk(disk_path, dict(extra, **{"tarvik.efi": efi, "startup.nsh": startup_nsh(
            save_file, args, run.shell_commands).encode()}))
    else:
        make_disk(disk_path, dict(extra, **{"tarvik.efi": efi}))
    return disk_path


def _qemu_command(run, qemu, cpu, memory, smp, disk_path, usb, readonly, network=None):
    drive = "format=raw,file=" + disk_path + (",readonly=on" if readonly else "")
    # With a NIC, OVMF tries HTTP boot before its shell (about two minutes
    # under TCG); a disk with bootindex=0 makes it drop every boot option
    # QEMU's boot order does not name, so the shell follows the disk.
    first = ",bootindex=0" if network and run.firmware == "ovmf" else ""
    if usb and run.firmware == "ovmf":
        attach = ["-drive", "if=none,id=stick," + drive,
                  "-device", "qemu-xhci", "-device", "usb-storage,drive=stick,removable=on" + first]
    elif first:
        attach = ["-drive", "if=none,id=disk0," + drive, "-device", "ide-hd,drive=disk0,bus=ide.0" + first]
    else:
        attach = ["-drive", "if=ide," + drive]
    common = ["-cpu", cpu, "-m", memory, "-display", "none", "-vga", "none", "-monitor", "none",
              "-serial", "stdio", *([] if run.resets else ["-no-reboot"]),
              *(["-smp", smp] if smp else [])]
    if run.firmware == "u-boot":
        # Without -nic none U-Boot tries a network boot for a long time.
        return [qemu, "-accel", "tcg", "-bios", run.files["rom"], *common, *(network or ["-nic", "none"]), *attach]
    return [qemu, "-accel", "tcg", *run.files["machine"], *common, *(network or ["-net", "none"]),
            "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + run.files["code"],
            "-drive", "if=pflash,format=raw,unit=1,file=" + run.vars, *attach]


def _make_boot_entry(run, argv):
    """boot-entry mode's first boot: the shell writes the entry into the
    run's variable store and powers off."""
    proc = _start_qemu(argv, run.qemu_log)
    raw = bytearray()
    deadline = time.monotonic() + run.timeout
    made = skipped = False
    try:
        while proc.poll() is None and time.monotonic() < deadline:
            if _read_some(proc, raw, min(1.0, deadline - time.monotonic())) is None:
                break
            serial = console(raw)
            if SHELL_COUNTDOWN in serial and not skipped:
                _type(proc, b" ")
                skipped = True
            made = made or BOOT_ENTRY_MADE + b"\r\n" in serial
        proc.wait(timeout=max(0.1, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        pass
    finally:
        _stop_qemu(proc)
        with open(os.path.join(run.log_dir, "serial-entry.log"), "wb") as f:
            f.write(bytes(raw))
    if not made:
        raise BootError("the shell did not make the boot entry within %d s. Serial log kept: %s" % (
            run.timeout, os.path.join(run.log_dir, "serial-entry.log")), console(raw))


def _saved_report(run, disk_path, log_dir):
    """The file `tarvik.efi > report.txt` wrote: QEMU has exited, so what the
    guest wrote is in the disk image."""
    saved_path = os.path.join(run.work, SAVED_REPORT)
    run_tool(["mcopy", "-n", "-i", volume(disk_path), "::/" + SAVED_REPORT, saved_path],
             dict(os.environ, MTOOLS_SKIP_CHECK="1"))
    with open(saved_path, "rb") as f:
        saved = f.read()
    if log_dir:
        shutil.copyfile(saved_path, os.path.join(log_dir, "saved-" + SAVED_REPORT))
    return saved


def read_stick_files(disk_path, log_dir=None):
    """{name: bytes} of every file in the disk image's \\tarvik\\ folder (empty
    without one), copied into log_dir/stick/ too."""
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    stick = volume(disk_path)
    listing = subprocess.run(["mdir", "-b", "-i", stick, "::/" + STICK_FOLDER],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    if listing.returncode != 0:
        return {}
    files = {}
    for line in listing.stdout.decode(errors="replace").splitlines():
        name = line.strip().rsplit("/", 1)[-1]
        if not name or line.strip().endswith("/"):
            continue
        got = subprocess.run(["mcopy", "-n", "-i", stick, "::/%s/%s" % (STICK_FOLDER, name), "-"],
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


# ------------------------------------------------------------ one QEMU run


def _start_qemu(argv, qemu_log):
    """QEMU in a session of its own, its serial console on a pipe, its
    messages in qemu_log."""
    with open(qemu_log, "ab") as err:
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=err, start_new_session=True)
    os.set_blocking(proc.stdout.fileno(), False)
    return proc


def _read_some(proc, raw, wait):
    """Adds what the console wrote within wait seconds to raw; None at its end."""
    ready, _, _ = select.select([proc.stdout], [], [], max(0.0, wait))
    if not ready:
        return b""
    chunk = proc.stdout.read(65536)
    if not chunk:
        return None
    raw.extend(chunk)
    return chunk


def _type(proc, keys):
    """Keys typed on the serial console (it is the firmware's input too)."""
    try:
        proc.stdin.write(keys)
        proc.stdin.flush()
    except OSError:
        pass


def _stop_qemu(proc, grace=0):
    """QEMU ended, by its own process id: after grace seconds to power off by
    itself, killed."""
    if grace and proc.poll() is None:
        try:
            proc.wait(timeout=grace)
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


class _Watch:
    """What one boot's console shows so far: what to type now, whether the
    report is complete, and whether the boot went wrong."""

    def __init__(self, run):
        self.run = run
        self.started = time.monotonic()
        self.typed = set()       # the prompts answered
        self.stick_seen = None   # when the stick edition's line came
        self.report = self.status = None
        self.elapsed = None

    def answer(self, proc, serial):
        """Types what the console waits for: a key for the shell's countdown
        and the stick edition's wait, U-Boot's stop of autoboot and the
        commands at its prompt."""
        run = self.run
        if run.mode != "shell" and self.stick_seen is None and BANNER in serial and \
                STICK_LINE.search(serial, serial.find(BANNER)):
            self.stick_seen = time.monotonic()
            if run.send_key:
                _type(proc, b" ")
        if run.mode == "shell" and "countdown" not in self.typed and SHELL_COUNTDOWN in serial:
            # Any key but ESC skips the shell's 5-second countdown.
            _type(proc, b" ")
            self.typed.add("countdown")
        if run.mode == "bootefi" and "autoboot" not in self.typed and UBOOT_AUTOBOOT in serial:
            _type(proc, b" ")
            self.typed.add("autoboot")
        if run.mode == "bootefi" and "prompt" not in self.typed and UBOOT_PROMPT in serial:
            _type(proc, "".join(line + "\n" for line in run.commands).encode())
            self.typed.add("prompt")

    def complete(self, serial):
        """Whether the image's output is complete; an image that returned an
        error status to OVMF's boot manager after its report is a failure
        (its message)."""
        self.output, status, done = find_output(serial, self.run.mode, self.run.firmware)
        if not done:
            return False, None
        at = self.output.find(BANNER)
        self.report = self.output[at:] if at >= 0 else None
        self.elapsed = time.monotonic() - self.started
        if self.run.firmware == "ovmf" and self.run.mode != "shell":
            self.status = None if status is None else status_name(status.rsplit(": ", 1)[-1])
            if status is not None and at < 0 and REFUSED.match(status.encode()):
                return True, "the firmware refused the image: " + status
            if status is not None and at < 0 and not self.output.strip():
                return True, "the boot manager could not start the image: " + status
            if status is not None and at >= 0:
                return True, "the image returned an error: " + status
        else:
            self.status = status
        return True, None

    def went_wrong(self, serial):
        """Why the boot cannot give a report any more, or None."""
        exception = CPU_EXCEPTION.search(serial)
        if exception:
            return "the processor took exception %s (%s)" % (exception.group(2).decode(), exception.group(1).decode())
        if BANNER in serial:
            return None
        refused = REFUSED.search(serial)
        if refused:
            return "the firmware refused the image: " + refused.group(0).decode(errors="replace")
        failed = BDS_FAILED.search(serial)
        if failed:
            return "the boot manager could not start the image: " + failed.group(0).decode(errors="replace")
        if b'starting Boot0000 "UiApp"' in serial or b"Shell> " in serial:
            return "the firmware went on without starting the image (no banner)"
        if self.run.firmware == "u-boot":
            returned = UBOOT_RETURNED.search(serial)
            if returned and returned.group("status"):
                return "the image returned status %s to U-Boot before any report" % returned.group("status").decode()
            if returned or MARKER_LINE.search(serial):
                return "U-Boot went on without starting the image (no banner)"
            if self.run.mode == "disk" and UBOOT_PROMPT in serial:
                return "U-Boot's distro boot started nothing on the disk (no banner)"
        return None


# OVMF's boot manager says this each time it starts a boot option, so a
# boot that was reset before its banner (the stick edition reads its options
# file before the report) still counts as one.
OVMF_BOOT_START = b"BdsDxe: starting Boot"


def after_resets(serial, resets, firmware="ovmf"):
    """The console from the banner of the boot after resets resets on (the
    whole console without any), or None while that boot has not begun or
    printed its banner. On OVMF a boot begins where its boot manager starts
    a boot option, elsewhere at the banner."""
    if not resets:
        return serial
    start = OVMF_BOOT_START if firmware == "ovmf" else BANNER
    at = -1
    for _ in range(resets + 1):
        at = serial.find(start, at + 1)
        if at < 0:
            return None
    banner = serial.find(BANNER, at)
    return serial[banner:] if banner >= 0 else None


def _follow_console(proc, watch, raw):
    """Reads the console until the report is complete, the boot went wrong,
    QEMU ended or the timeout passed; returns the failure, or None."""
    deadline = watch.started + watch.run.timeout
    eof = False
    while True:
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return "no complete report within %d s" % watch.run.timeout
        if eof:
            time.sleep(0.1)
        else:
            eof = _read_some(proc, raw, min(remaining, 1.0)) is None
        serial = after_resets(console(raw, watch.run.firmware), watch.run.resets, watch.run.firmware)
        if serial is not None:
            watch.answer(proc, serial)
            done, failure = watch.complete(serial)
            if done:
                return failure
            failure = watch.went_wrong(serial)
            if failure:
                return failure
        if eof and proc.poll() is not None:
            return "QEMU exited with status %s before the report was complete" % proc.returncode


def _boot_error(run, failure, serial, returncode):
    """The BootError of a failed boot: QEMU's own words when it refused its
    command line, else what the console showed, the logs named."""
    with open(run.qemu_log, "rb") as f:
        said = qemu_messages(f.read().decode(errors="replace"))
    if not serial.strip() and returncode not in (0, -signal.SIGKILL) and said:
        # QEMU refused its command line (a CPU property, a topology): its
        # own words are the reason, not the silence of a firmware that never ran.
        return BootError("QEMU refused to start (exit status %d): %s. Log kept: %s" % (
            returncode, "\n  ".join(said[-10:]), run.qemu_log), serial)
    if not serial.strip():
        seen = "the firmware printed nothing" + (
            " (the X64 firmware needs a CPU model with long mode)"
            if run.arch == "X64" and failure.startswith("QEMU exited") else "")
    elif run.firmware == "u-boot" and BANNER not in serial and failure.startswith("QEMU exited"):
        # Measured: on pentium3 the IA32 ROM resets after its "Core:" line.
        seen = "U-Boot reset itself before it booted (it does not start on every CPU model)"
    else:
        seen = "banner seen" if BANNER in serial else "no banner seen"
    detail = ("\n  QEMU said: " + "\n    ".join(said[-10:])) if said else ""
    refused = REFUSED.search(serial) if BANNER not in serial else None
    return BootError("%s; %s. Serial log kept: %s%s" % (failure, seen, run.serial_log, detail), serial,
                     refused.group(0).decode(errors="replace") if refused else None)


def _result(run, watch, serial):
    """The BootResult of a complete report: the stick edition's last line cut
    off it, the report kept in the log folder."""
    report = watch.report if watch.report is not None else b""
    stick_line = key_wait = None
    last = STICK_LINE.search(report) if run.mode != "shell" else None
    if last and last.end() == len(report):
        report, stick_line = report[:last.start()], last.group(0)[:-2].decode()
        key_wait = watch.started + watch.elapsed - watch.stick_seen
    with open(os.path.join(run.log_dir, "report.txt"), "wb") as f:
        f.write(report)
    output = watch.output[:len(watch.output) - len(watch.report or b"")] + report
    result = BootResult(report, serial, watch.elapsed, watch.status, run.log_dir, stick_line=stick_line,
                        key_wait=key_wait, output=output)
    if run.logs_are_temporary:
        shutil.rmtree(run.log_dir, ignore_errors=True)
        result.log_dir = None
    return result


def _run_qemu(argv, run):
    """Boots QEMU once and returns the BootResult of its report, or raises
    BootError; QEMU is always ended, and the serial log kept."""
    raw = bytearray()
    watch = _Watch(run)
    proc = _start_qemu(argv, run.qemu_log)
    failure = None
    try:
        failure = _follow_console(proc, watch, raw)
    finally:
        # From the shell `reset -s` follows the marker: a moment to power off.
        _stop_qemu(proc, grace=5 if run.mode == "shell" and failure is None else 0)
        try:
            raw.extend(proc.stdout.read() or b"")
        except (OSError, ValueError):
            pass
        proc.stdout.close()
        with open(run.serial_log, "wb") as f:
            f.write(bytes(raw))
    serial = console(raw, run.firmware)
    with open(os.path.join(run.log_dir, "serial.txt"), "wb") as f:
        f.write(serial)
    failed = watch.status not in (None, "0", "0x0", "EFI_SUCCESS")
    if failure is None and watch.report is None and failed and watch.output.strip():
        # The image said why it printed no report (an argument it refused).
        raise ImageRefused("tarvik.efi printed no report and returned %s: %s" % (
            status_name(watch.status), split_output(watch.output)[0].decode(errors="replace").strip()
            or watch.output.decode(errors="replace").strip()), serial, watch.output, status_name(watch.status))
    if failure is None and watch.report is None and not run.output_alone:
        failure = "the image printed no report (%s): %s" % (
            status_name(watch.status), watch.output.decode(errors="replace").strip() or "nothing")
    if failure is None and run.mode in ("shell", "bootefi") and failed:
        failure = "tarvik.efi returned status %s %s (expected 0)" % (
            watch.status, "in the shell" if run.mode == "shell" else "to U-Boot's bootefi")
    if failure is not None:
        raise _boot_error(run, failure, serial, proc.returncode)
    return _result(run, watch, serial)


def dropped_line(cpu, names):
    """The one line that names the features QEMU dropped, or None."""
    if not names:
        return None
    return "qemu_boot: QEMU (TCG) dropped %d feature%s of -cpu %s, which the report shows clear: %s" % (
        len(names), "" if len(names) == 1 else "s", cpu, " ".join(names))


def closing_line(args, text):
    """The run's last line on standard error, or into --closing-line-file for
    a caller that has more to say first."""
    line = "%s: %s\n" % (args.name, text)
    if args.closing_line_file:
        with open(args.closing_line_file, "w") as f:
            f.write(line)
    else:
        sys.stderr.write(line)


def main():
    parser = argparse.ArgumentParser(
        description="Boot tarvik on OVMF or U-Boot under QEMU (TCG) and print the report it wrote to the serial "
                    "console.")
    parser.add_argument("--arch", choices=sorted(FIRMWARE), default="X64")
    parser.add_argument("--firmware", choices=FIRMWARES, default="ovmf")
    parser.add_argument("--mode", choices=MODES, default=None,
                        help="(OVMF) boot-manager: start EFI/BOOT/BOOT*.EFI; boot-entry: start \\tarvik.efi from "
                             "a boot entry whose optional data are --args; shell: run tarvik.efi from startup.nsh; "
                             "(U-Boot) bootefi: bootefi with --args as bootargs; disk: boot the disk image given "
                             "with --disk (default: boot-manager, on U-Boot bootefi)")
    parser.add_argument("--cpu", default="max", help="QEMU CPU model with properties (default: max)")
    parser.add_argument("--smp", help="QEMU -smp topology, e.g. 4,cores=2,threads=2 (default: one processor)")
    parser.add_argument("--image", help="the tarvik.efi to boot (every mode but disk)")
    parser.add_argument("--disk", help="the disk image to boot (disk mode)")
    parser.add_argument("--timeout", type=float, default=150, help="seconds before QEMU is stopped (default: 150)")
    parser.add_argument("--log-dir", help="keep the serial log and the report here")
    parser.add_argument("--output", help="write the report to this file instead of standard output")
    parser.add_argument("--args", default="",
                        help="the image's arguments, e.g. \"-a -l\" (shell, boot-entry and bootefi modes)")
    parser.add_argument("--save-file", help="(shell mode) also run tarvik.efi > report.txt and copy that file here")
    parser.add_argument("--secure-boot", action="store_true",
                        help="(OVMF X64) the firmware with Debian's test keys enrolled, Secure Boot enforced")
    parser.add_argument("--usb", action="store_true", help="(OVMF) attach the disk as a removable USB stick")
    parser.add_argument("--work-dir", help="keep the run's disk and variable store (and logs) here")
    parser.add_argument("--print-command", action="store_true", help="write the QEMU command line to standard error")
    parser.add_argument("--collect", metavar="DIR",
                        help="(OVMF) start nginx on 127.0.0.1 (its prefix in --work-dir) with DIR as its reports "
                             "folder, give the machine a NIC that reaches only that server, pass -u with its URL "
                             "and stop nginx after the boot")
    parser.add_argument("--name", default="qemu_boot",
                        help="the name its closing line on standard error starts with (default: qemu_boot)")
    parser.add_argument("--check-cpu", action="store_true",
                        help="boot nothing: exit 0 if QEMU accepts --cpu and --smp and the firmware of --arch "
                             "can run on that processor; else say why and exit 2 (QEMU refuses them) or 3 "
                             "(no long mode for X64)")
    parser.add_argument("--shell-manual", help="(shell mode) the tarvik.man to put beside tarvik.efi")
    parser.add_argument("--closing-line-file", help="write the closing line here instead of to standard error")
    args = parser.parse_args()
    if args.check_cpu:
        try:
            check_image_args(args.args, args.mode or ("bootefi" if args.firmware == "u-boot" else "boot-manager"),
                             args.firmware)
            long_mode = check_cpu(args.arch, args.cpu, args.smp)
        except BootError as e:
            print("qemu_boot: %s" % e, file=sys.stderr)
            return 2
        if args.arch == "X64" and not long_mode:
            print("qemu_boot: -cpu %s has no long mode, which the X64 firmware needs (the IA32 image runs on it)"
                  % args.cpu, file=sys.stderr)
            return 3
        return 0
    mode = args.mode or ("bootefi" if args.firmware == "u-boot" else "boot-manager")
    collector = None
    network = None
    image_args = args.args
    ran = "%s on %s, %s" % (args.arch, "U-Boot" if args.firmware == "u-boot" else "OVMF", args.cpu)
    try:
        if args.collect:
            import report_collector
            prefix = os.path.join(args.work_dir or tempfile.mkdtemp(prefix="tarvik-collect-"), "nginx")
            collector = report_collector.Nginx(prefix, args.collect).start()
            network = report_collector.network_arguments(collector.port)
            image_args = (image_args + " " if image_args else "") + "-u " + report_collector.GUEST_URL + "reports/"
            print("qemu_boot: nginx (prefix %s) listens on 127.0.0.1:%d, the machine reaches it as %s" % (
                prefix, collector.port, report_collector.GUEST_URL), file=sys.stderr)
        result = boot(args.arch, mode, cpu=args.cpu, efi=args.image, disk=args.disk,
                      timeout=args.timeout, log_dir=args.log_dir, smp=args.smp,
                      save_file=bool(args.save_file), secure_boot=args.secure_boot, usb=args.usb,
                      work_dir=args.work_dir, print_command=args.print_command, args=image_args,
                      firmware=args.firmware, output_alone=True, network=network,
                      disk_files={"tarvik.man": args.shell_manual} if args.shell_manual else None)
    except ImageRefused as e:
        # The image's own words, as it printed them, then what it returned.
        messages, shown = split_output(e.output)
        sys.stderr.buffer.write((messages or shown).replace(b"\r\n", b"\n"))
        closing_line(args, "%s: no report, tarvik.efi returned %s" % (ran, e.status))
        return 2
    except (BootError, RuntimeError) as e:
        print("qemu_boot: %s %s %s on -cpu %s: %s" % (args.firmware, args.arch, mode, args.cpu, e), file=sys.stderr)
        closing_line(args, "%s: no report, the boot failed (above)" % ran)
        return 1
    finally:
        if collector is not None:
            collector.stop()
    if args.collect:
        sent = re.search(rb"^Report sent: \S+/(\S+) \(", result.report, re.M)
        landed = os.path.join(args.collect, sent.group(1).decode()) if sent else None
        if landed is None or not os.path.isfile(landed):
            print("qemu_boot: no report arrived in %s (the image's last line says why)" % args.collect,
                  file=sys.stderr)
        else:
            print("qemu_boot: the report landed in %s" % landed, file=sys.stderr)
    line = dropped_line(args.cpu, result.dropped)
    if line:
        print(line, file=sys.stderr)
    messages, shown = split_output(result.output[:len(result.output) - len(result.report)])
    sys.stderr.buffer.write(messages.replace(b"\r\n", b"\n"))
    sys.stderr.flush()
    if args.save_file:
        with open(args.save_file, "wb") as f:
            f.write(result.saved)
    if args.output:
        with open(args.output, "wb") as f:
            f.write(shown + result.report)
    else:
        sys.stdout.buffer.write(shown + result.report)
        sys.stdout.buffer.flush()
    lines = (shown + result.report).count(b"\n")
    ended = status_name(None if result.status in (None, "0", "0x0") else result.status)
    shape = "%d line%s" % (lines, "" if lines == 1 else "s") + ("" if result.report else " of help, no report")
    closing_line(args, "%s: %s, %s" % (ran, shape, ended))
    return 0


if __name__ == "__main__":
    sys.exit(main())
