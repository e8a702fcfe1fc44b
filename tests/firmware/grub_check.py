#!/usr/bin/python3
"""The package's GRUB menu entries, booted for real on OVMF.

A disk as a Debian machine has it: a GPT with an EFI System Partition (FAT)
and a /boot partition (ext4, which the firmware cannot read: no Simple File
System on its device) holding the images as the package installs them.
GRUB is Debian's, made with grub-mkstandalone; its embedded grub.cfg is what
packaging/grub/20_tarvik prints for that /boot (grub-probe and grub-mkrelpath
answer for the test disk), after two header lines that boot one entry at
once. The check: GRUB chainloads the image, the image prints the report
with the entry's arguments honoured (the first entry the plain report, the
second the further leaves and the logical processors section, each as the
Linux tool renders them again), ends with the -w prompt and waits: GRUB's
menu does not come back until a key is typed on the serial console.

  grub_check.py --source-dir DIR --build-dir DIR --arch X64|IA32 --entry 0|1 [--log-dir DIR]
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import qemu_boot  # noqa: E402

GRUB_TARGET = {"X64": "x86_64-efi", "IA32": "i386-efi"}
IMAGES = {"X64": "tarvik-x64.efi", "IA32": "tarvik-ia32.efi"}
ENTRY_TITLES = ["tarvik: CPUID report", "tarvik: CPUID report, all processors and leaves"]
# The -w prompt, a line of its own after the report.
PROMPT = b"Press a key to go on (30 s).\r\n"
# What GRUB prints once the image has returned to it.
GRUB_BACK = re.compile(rb"Press any key to continue|GNU GRUB +version")
BOOT_UUID = "5a1e7e57-0000-4000-8000-00000000b007"
MIB = 1024 * 1024
# How long the image must keep the report on screen before the harness
# types its key: GRUB's menu must not come back in that time.
HOLD_SECONDS = 3


def tool(*argv, **options):
    done = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, **options)
    if done.returncode != 0:
        raise SystemExit("FAIL %s: %s" % (" ".join(argv), done.stdout.decode(errors="replace").strip()))
    return done.stdout


def sbin(name):
    return shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin") or name


def grub_cfg(source_dir, boot, entry, work):
    """The header that boots entry at once, then the entries the package's
    script prints for boot (a stand-in for /boot on the test disk)."""
    fake = os.path.join(work, "fake-grub")
    os.makedirs(fake)
    with open(os.path.join(fake, "grub-probe"), "w") as f:
        f.write("#!/bin/sh\nfor a; do case $a in --target=*) t=${a#--target=};; esac; done\n"
                "case $t in device) echo /dev/sda2;; partmap) echo gpt;; fs) echo ext2;; "
                "fs_uuid) echo %s;; esac\n" % BOOT_UUID)
    with open(os.path.join(fake, "grub-mkrelpath"), "w") as f:
        f.write('#!/bin/sh\necho "${1#"$TARVIK_BOOT_DIR"}"\n')
    for name in ("grub-probe", "grub-mkrelpath"):
        os.chmod(os.path.join(fake, name), 0o755)
    entries = tool(os.path.join(source_dir, "packaging", "grub", "20_tarvik"),
                   env=dict(os.environ, TARVIK_BOOT_DIR=boot, grub_probe=os.path.join(fake, "grub-probe"),
                            grub_mkrelpath=os.path.join(fake, "grub-mkrelpath"))).decode()
    titles = re.findall(r"^menuentry '([^']*)'", entries, re.M)
    if titles != ENTRY_TITLES:
        raise SystemExit("FAIL the script's entries are %r, not %r" % (titles, ENTRY_TITLES))
    return "set timeout=0\nset default=%d\n%s" % (entry, entries), entries


def make_disk(path, grub_efi, boot_file, boot):
    """GPT: an EFI System Partition (1 MiB on, FAT, GRUB at its removable-media
    path) and a Linux partition (ext4, the images of boot)."""
    esp_size = (os.path.getsize(grub_efi) // MIB + 4) * MIB
    boot_size = 8 * MIB
    with open(path, "wb") as f:
        f.truncate(MIB + esp_size + boot_size + MIB)
    layout = ("label: gpt\nlabel-id: 5A1E7E57-0000-4000-8000-000000000D15\n"
              "start=2048, size=%d, type=C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n"
              "start=%d, size=%d, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\n"
              % (esp_size // 512, (MIB + esp_size) // 512, boot_size // 512))
    tool(sbin("sfdisk"), "--quiet", path, input=layout.encode())
    esp = path + ".esp"
    tool(sbin("mkfs.fat"), "-C", "-n", "ESP", esp, str(esp_size // 1024))
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    tool("mmd", "-i", esp, "::/EFI", "::/EFI/BOOT", env=env)
    tool("mcopy", "-i", esp, grub_efi, "::/EFI/BOOT/" + boot_file, env=env)
    with open(esp, "rb") as src, open(path, "r+b") as dst:
        dst.seek(MIB)
        dst.write(src.read())
    os.unlink(esp)
    tool(sbin("mkfs.ext4"), "-q", "-F", "-U", BOOT_UUID, "-L", "boot", "-d", boot,
         "-E", "offset=%d" % (MIB + esp_size), path, str(boot_size // 1024))


def boot_grub(arch, disk, work, log_dir, timeout):
    """Boots the disk; returns (serial, seconds the report was held on screen
    with GRUB's menu not back). Types one key once the prompt has stood for
    HOLD_SECONDS, and stops QEMU once GRUB speaks again."""
    firmware = qemu_boot.firmware_for(arch)
    vars_copy = os.path.join(work, "vars.fd")
    shutil.copyfile(firmware["vars"], vars_copy)
    argv = ["qemu-system-x86_64", "-accel", "tcg", *firmware["machine"], "-cpu", "max", "-m", "256",
            "-display", "none", "-vga", "none", "-monitor", "none", "-serial", "stdio",
            "-no-reboot", "-net", "none",
            "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + firmware["code"],
            "-drive", "if=pflash,format=raw,unit=1,file=" + vars_copy,
            "-drive", "if=ide,format=raw,file=" + disk]
    with open(os.path.join(log_dir, "qemu.cmd"), "w") as f:
        f.write(" ".join(argv) + "\n")
    raw = bytearray()
    started = time.monotonic()
    prompt_seen = key_sent = None
    held = None
    with open(os.path.join(log_dir, "qemu.log"), "wb") as err:
        proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err,
                                start_new_session=True)
    try:
        os.set_blocking(proc.stdout.fileno(), False)
        while time.monotonic() - started < timeout:
            chunk = None
            try:
                chunk = proc.stdout.read(65536)
            except BlockingIOError:
                pass
            if chunk:
                raw.extend(chunk)
            elif proc.poll() is not None:
                break
            else:
                time.sleep(0.1)
            serial = qemu_boot.strip_escapes(bytes(raw))
            start = serial.find(qemu_boot.BANNER)
            if start < 0:
                continue
            if prompt_seen is None and serial.find(PROMPT, start) >= 0:
                prompt_seen = time.monotonic()
            back = GRUB_BACK.search(serial, start)
            if back and key_sent is None:
                # GRUB came back by itself: the image did not wait.
                held = (time.monotonic() - prompt_seen) if prompt_seen else 0.0
                break
            if back:
                held = key_sent - prompt_seen
                break
            if prompt_seen is not None and key_sent is None and time.monotonic() - prompt_seen >= HOLD_SECONDS:
                proc.stdin.write(b" ")
                proc.stdin.flush()
                key_sent = time.monotonic()
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        with open(os.path.join(log_dir, "serial.log"), "wb") as f:
            f.write(bytes(raw))
    return qemu_boot.strip_escapes(bytes(raw)), held, key_sent is not None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--arch", choices=sorted(GRUB_TARGET), required=True)
    parser.add_argument("--entry", type=int, choices=(0, 1), required=True)
    parser.add_argument("--log-dir")
    parser.add_argument("--timeout", type=int, default=150)
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="tarvik-grub-")
    log_dir = args.log_dir or work
    os.makedirs(log_dir, exist_ok=True)
    failures = []
    try:
        boot = os.path.join(work, "boot")
        os.makedirs(boot)
        for arch, name in IMAGES.items():
            shutil.copy(os.path.join(args.build_dir, arch, "tarvik.efi"), os.path.join(boot, name))
        cfg, entries = grub_cfg(args.source_dir, boot, args.entry, work)
        with open(os.path.join(log_dir, "grub.cfg"), "w") as f:
            f.write(cfg)
        with open(os.path.join(work, "grub.cfg"), "w") as f:
            f.write(cfg)
        grub_efi = os.path.join(work, "grub.efi")
        tool("grub-mkstandalone", "-O", GRUB_TARGET[args.arch], "-o", grub_efi,
             "boot/grub/grub.cfg=" + os.path.join(work, "grub.cfg"))
        disk = os.path.join(work, "disk.img")
        make_disk(disk, grub_efi, qemu_boot.FIRMWARE[args.arch]["boot_file"], boot)
        serial, held, key_sent = boot_grub(args.arch, disk, work, log_dir, args.timeout)

        start = serial.find(qemu_boot.BANNER)
        prompt = serial.find(PROMPT, max(start, 0))
        if start < 0 or prompt < 0:
            failures.append("no report ending in the -w prompt on the serial console (log: %s)" % log_dir)
        else:
            report = serial[start:prompt]
            with open(os.path.join(log_dir, "report.txt"), "wb") as f:
                f.write(report)
            if held is None or held < HOLD_SECONDS or not key_sent:
                failures.append("GRUB's menu came back %.1f s after the prompt, before any key" % (held or 0))
            # The entry's arguments: its chainloader line's words after -w.
            words = re.findall(r"chainloader \S+ (.*)", entries)[2 * args.entry].split()
            tool_args = (["-l"] if "-l" in words else []) + (["--all"] if "-a" in words else [])
            saved = os.path.join(work, "report.txt")
            with open(saved, "wb") as f:
                f.write(report)
            rendered = tool(os.path.join(args.build_dir, "host", "tarvik"), "--crlf", *tool_args, saved)
            section = report.find(b"\r\nLogical processors: ")
            further = re.search(rb"\r\nCPUID_HYPERVISOR_SIGNATURE \(Leaf 40000000\)\r\n", report)
            if "-a" in words:
                if section < 0:
                    failures.append("-a: no logical processors section")
                # The report above the section reads back to itself; the
                # section of a one-processor machine is that of its file.
                if rendered != report:
                    failures.append("the report is not what the Linux tool renders of it with %s"
                                    % " ".join(tool_args))
            else:
                if section >= 0:
                    failures.append("a logical processors section without -a")
                if rendered != report:
                    failures.append("the report is not what the Linux tool renders of it")
            if ("-l" in words) != (further is not None):
                failures.append("the further leaves (the hypervisor's leaf of TCG) %s with words %r"
                                % ("missing" if further is None else "present", words))
            print("%s entry %d (%s): %d report lines, held %.1f s until the key; chainloader words %r" % (
                args.arch, args.entry, ENTRY_TITLES[args.entry], report.count(b"\r\n"), held or 0, words))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
