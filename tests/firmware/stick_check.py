#!/usr/bin/python3
"""Firmware tests of the boot stick edition: the build's disk image attached
as a removable USB stick, booted by the boot manager (EFI/BOOT/BOOT*.EFI).

Scenarios (--scenario):
  save      two boots of one stick, and tarvik.efi > report.txt from the UEFI
            shell on the same emulated processor (with --shell-args): the first boot saves a file
            in \\tarvik\\ byte for byte what the shell wrote, then its Raw answers, from
            which the Linux tool prints the console's report again, byte for byte; the second boot adds a
            second file; the first file and every other file on the volume
            stay as they were; a key typed on the serial console ends each
            wait at once;
  readonly  a write-protected stick: the line says so, the disk image is
            unchanged to the byte, and the wait still ends on a key;
  full      a volume with two clusters free (room for the folder, not for the
            report): the line says the volume is full and nothing of the
            attempt is left;
  timeout   no key: the wait ends on its own after 30 seconds.
  fat-types volumes of each FAT type (12, 16, 32) made with mkfs.fat and
            filled to the last cluster: the line says the volume is full,
            the volume is unchanged to the byte and fsck.fat -n finds it
            clean; the filler removed, a second boot saves a report that
            mdir lists and fsck.fat -n finds clean. A FAT12 volume whose
            \\tarvik\\ entry lost its cluster (as a FAT driver leaves it after
            failing to make the folder on a full volume) is refused with a
            line that says to check the stick, and left as it was.
  looping   a stick whose \\tarvik\\ has a looping cluster chain (its first
            FAT entry points at itself in both FATs), also with the loop's
            cluster full of deleted entries, and (FAT32) a looping root
            folder: refused at once with the line that names the damage, the
            disk image unchanged to the byte; a FAT12 root folder with no free
            entry is refused with the line that says so.
  unfinished
            the test image test-images/ARCH/tarvik-stick-hang.efi, whose first file-system
            call (the read of its options file, before the report) never
            returns, at the removable-media path: tarvik's own watchdog
            resets the machine, and the boot after it finds the mark, prints
            the report and says the last save did not finish, the disk image
            unchanged to the byte.
Every scenario runs for each --arch given, concurrently.
"""

import concurrent.futures
import hashlib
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

MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")
UNRELATED = "NOTES.TXT"
UNRELATED_BYTES = bytes(range(256)) * 16
SAVED = re.compile(r"^Report saved as \\tarvik\\(?P<name>[A-Za-z0-9_]{12}-[0-9A-F]{8}-[0-9]{3}\.txt)\. ")
NOT_SAVED = "Report not saved: %s. Press a key to go on (30 s)."
# A key typed on the serial console reaches the image within this; the
# unattended wait is 30 s, TCG's clock may run a little slow or fast.
KEY_WAIT_MAX = 10
TIMEOUT_WAIT = (29, 45)


def mtools(*argv):
    done = subprocess.run(list(argv), stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=MTOOLS_ENV)
    if done.returncode != 0:
        raise qemu_boot.BootError("%s failed: %s" % (" ".join(argv), done.stderr.decode(errors="replace").strip()))
    return done.stdout


def snapshot(image, where):
    """{path: bytes} of every file on the FAT volume."""
    shutil.rmtree(where, ignore_errors=True)
    os.makedirs(where)
    mtools("mcopy", "-s", "-n", "-i", qemu_boot.volume(image), "::/", where)
    files = {}
    for root, _, names in os.walk(where):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, where)] = f.read()
    return files


def free_bytes(image):
    listing = mtools("mdir", "-i", qemu_boot.volume(image), "::/").decode()
    found = re.search(r"([0-9 ]+) bytes free", listing)
    return int(found.group(1).replace(" ", ""))


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


Check = firmware_check.Check


def stick_boot(args, arch, image, name, **options):
    options.setdefault("usb", True)
    return qemu_boot.boot(arch, "disk", cpu=args.cpu, disk=image, disk_in_place=True,
                          timeout=args.timeout, log_dir=os.path.join(args.log_dir, "%s-%s" % (arch, name)),
                          **options)


def check_console(check, args, result, reference=None):
    report, section = firmware_check.split_section(result.report)
    for problem in firmware_check.check_report(report, args.headers):
        check.expect(False, problem)
    if "-a" in args.shell_args.split():
        for problem in firmware_check.check_section(section, []):
            check.expect(False, problem)
    if reference is not None:
        check.expect(result.report == reference, "the stick's report differs from tarvik.efi's in the shell:\n" +
                     firmware_check.diff(reference, result.report, "shell", "stick"))


def check_key_wait(check, result):
    check.expect(result.key_wait is not None and result.key_wait < KEY_WAIT_MAX,
                 "the wait did not end on the key typed (%s s)" % result.key_wait)


def scenario_save(args, arch, image):
    check = Check("%s save" % arch)
    staged = image + ".unrelated"
    with open(staged, "wb") as f:
        f.write(UNRELATED_BYTES)
    mtools("mcopy", "-i", qemu_boot.volume(image), staged, "::/" + UNRELATED)
    os.unlink(staged)
    before = snapshot(image, image + ".before")

    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        shell = pool.submit(qemu_boot.boot, arch, "shell", cpu=args.cpu, save_file=True, args=args.shell_args,
                            efi=os.path.join(args.build_dir, arch, "tarvik.efi"), timeout=args.timeout,
                            log_dir=os.path.join(args.log_dir, "%s-shell-file" % arch))
        first = pool.submit(stick_boot, args, arch, image, "first").result()
        shell = shell.result()
    second = stick_boot(args, arch, image, "second")
    after = snapshot(image, image + ".after")

    names = []
    for label, result in (("first boot", first), ("second boot", second)):
        # The second boot's report ends with its comparison with the first's file.
        reference = shell.report if result is first else first.report + (
            "Unchanged since \\tarvik\\%s.\r\n" % (names[0] if names else "?")).encode()
        check_console(check, args, result, reference)
        check_key_wait(check, result)
        saved = SAVED.match(result.stick_line or "")
        if check.expect(saved, "%s: no save line: %r" % (label, result.stick_line)):
            names.append(saved.group("name"))
    if not check.failures and check.expect(len(set(names)) == 2, "both boots chose the name %s" % names[0]):
        check.expect(sorted(second.stick_files) == sorted(names),
                     "after two boots \\tarvik\\ holds %s, not %s" % (sorted(second.stick_files), names))
        check.expect(first.stick_files.get(names[0]) == second.stick_files.get(names[0]),
                     "the second boot changed the first boot's file")
        saved = first.stick_files.get(names[0], b"")
        report = saved[:saved.find("\r\nRaw answers\r\n".encode("utf-16-le")) + 4]
        check.expect(report == shell.saved, "the saved file up to its Raw answers is not what the shell writes for "
                     "tarvik.efi > file (%d bytes, shell %d bytes)" % (len(report), len(shell.saved)))
        for label, result, name in (("first", first, names[0]), ("second", second, names[1])):
            path = os.path.join(result.log_dir, "stick", name)
            for problem in firmware_check.check_saved_file(result.stick_files[name], result.report,
                                                           args.host_tool, path, raw_answers=True):
                check.expect(False, "%s file: %s" % (label, problem))
    others = {p: b for p, b in after.items() if not p.startswith("tarvik" + os.sep)}
    check.expect(others == before, "files outside \\tarvik\\ changed: %s" % sorted(
        set(before) ^ set(others) | {p for p in before if others.get(p) != before[p]}))
    print("%s: saved %s, key waits %.1f s and %.1f s" % (check.name, names, first.key_wait or -1,
                                                         second.key_wait or -1))
    return check.failures


def scenario_not_saved(args, arch, image, name, reason, **options):
    check = Check("%s %s" % (arch, name))
    before_sha = sha256(image)
    before = snapshot(image, image + ".before")
    result = stick_boot(args, arch, image, name, **options)
    check_console(check, args, result)
    check_key_wait(check, result)
    check.expect(result.stick_line == NOT_SAVED % reason, "the line after the report is %r, expected %r" % (
        result.stick_line, NOT_SAVED % reason))
    if options.get("readonly"):
        check.expect(sha256(image) == before_sha, "the write-protected disk image changed")
    after = snapshot(image, image + ".after")
    check.expect(after == before, "the volume changed: %s" % sorted(
        set(before) ^ set(after) | {p for p in before if after.get(p) != before[p]}))
    print("%s: %s" % (check.name, result.stick_line))
    return check.failures


def scenario_readonly(args, arch, image):
    return scenario_not_saved(args, arch, image, "readonly", "the medium is write-protected (EFI_WRITE_PROTECTED)",
                              readonly=True)


def scenario_full(args, arch, image):
    cluster = 2048
    filler = image + ".filler"
    with open(filler, "wb") as f:
        f.truncate(free_bytes(image) - 2 * cluster)
    mtools("mcopy", "-i", qemu_boot.volume(image), filler, "::/FILLER.BIN")
    os.unlink(filler)
    if free_bytes(image) != 2 * cluster:
        return ["%s full: could not leave exactly two clusters free (%d bytes free)" % (arch, free_bytes(image))]
    return scenario_not_saved(args, arch, image, "full", "the volume is full (EFI_VOLUME_FULL)")


# Each FAT type on a volume just large enough for it (FAT16 needs 4085
# clusters, FAT32 65525); 512-byte clusters, so that the volume is small.
FAT_VOLUMES = ((12, 2048), (16, 4096), (32, 34 * 1024))
DAMAGED_LINE = ("Report not saved: the folder \\tarvik\\ is damaged (EFI_VOLUME_CORRUPTED); check the stick "
                "(chkdsk, fsck.fat). Press a key to go on (30 s).")


def make_fat_volume(args, arch, path, fat, kib):
    if os.path.exists(path):
        os.unlink(path)
    done = subprocess.run(["mkfs.fat", "-C", "-F", str(fat), "-s", "1", "-n", "TARVIK", "-i", "7A4B1C2D", path,
                           str(kib)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise qemu_boot.BootError("mkfs.fat -F %d failed: %s" % (fat, done.stdout.decode(errors="replace")))
    mtools("mmd", "-i", path, "::/EFI", "::/EFI/BOOT")
    mtools("mcopy", "-i", path, os.path.join(args.build_dir, arch, "tarvik-stick.efi"),
           "::/EFI/BOOT/" + qemu_boot.FIRMWARE[arch]["boot_file"])


def fill(path):
    filler = path + ".filler"
    with open(filler, "wb") as f:
        f.truncate(free_bytes(path))
    mtools("mcopy", "-i", path, filler, "::/FILLER.BIN")
    os.unlink(filler)


def fsck(path):
    """fsck.fat -n's complaints, empty when the volume is clean."""
    done = subprocess.run(["fsck.fat", "-n", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    text = done.stdout.decode(errors="replace")
    return [] if done.returncode == 0 else [line for line in text.splitlines()[1:] if line.strip()] or [text]


def break_folder_entry(path):
    """Sets the start cluster of the root folder's TARVIK entry to 0 (FAT12:
    the root folder is the fixed area after the FATs)."""
    with open(path, "r+b") as f:
        boot = f.read(512)
        sector = int.from_bytes(boot[11:13], "little")
        root = (int.from_bytes(boot[14:16], "little") + boot[16] * int.from_bytes(boot[22:24], "little")) * sector
        entries = int.from_bytes(boot[17:19], "little")
        f.seek(root)
        table = bytearray(f.read(entries * 32))
        for at in range(0, len(table), 32):
            # The folder's entry, not the volume label of the same name.
            if table[at:at + 11] == b"TARVIK     " and table[at + 11] & 0x10:
                table[at + 20:at + 22] = table[at + 26:at + 28] = b"\0\0"
                f.seek(root)
                f.write(table)
                return
    raise qemu_boot.BootError("no TARVIK entry in the root folder of %s" % path)


def scenario_fat_types(args, arch, image):
    failures = []
    for fat, kib in FAT_VOLUMES:
        check = Check("%s FAT%d" % (arch, fat))
        path = "%s.fat%d" % (image, fat)
        make_fat_volume(args, arch, path, fat, kib)
        fill(path)
        if not check.expect(free_bytes(path) == 0, "could not fill the volume (%d bytes free)" % free_bytes(path)):
            failures += check.failures
            continue
        check.expect(not fsck(path), "fsck.fat -n before the boot: %s" % fsck(path))
        before = sha256(path)
        full = stick_boot(args, arch, path, "fat%d-full" % fat)
        check_console(check, args, full)
        check.expect(full.stick_line == NOT_SAVED % "the volume is full (EFI_VOLUME_FULL)",
                     "full volume: the line after the report is %r" % full.stick_line)
        check.expect(sha256(path) == before, "the full volume changed")
        check.expect(not fsck(path), "fsck.fat -n after the full boot: %s" % fsck(path))

        mtools("mdel", "-i", path, "::/FILLER.BIN")
        room = stick_boot(args, arch, path, "fat%d-room" % fat)
        saved = SAVED.match(room.stick_line or "")
        listed = []
        if check.expect(saved, "with room: no save line: %r" % room.stick_line):
            listed = mtools("mdir", "-/", "-b", "-i", path, "::/").decode().split()
            check.expect("::/tarvik/" + saved.group("name") in listed,
                         "mdir -/ does not list \\tarvik\\%s: %s" % (saved.group("name"), listed))
            log = os.path.join(room.log_dir, "stick", saved.group("name"))
            for problem in firmware_check.check_saved_file(room.stick_files.get(saved.group("name"), b""),
                                                           room.report, args.host_tool, log, raw_answers=True):
                check.expect(False, "saved file: %s" % problem)
        check.expect(not fsck(path), "fsck.fat -n after saving: %s" % fsck(path))

        if fat == 12 and saved:
            break_folder_entry(path)
            before = sha256(path)
            damaged = stick_boot(args, arch, path, "fat12-damaged")
            check.expect(damaged.stick_line == DAMAGED_LINE,
                         "damaged \\tarvik\\: the line after the report is %r" % damaged.stick_line)
            check.expect(sha256(path) == before, "the volume with the damaged \\tarvik\\ changed")
        print("%s: full: %s; with room: %s" % (check.name, full.stick_line, room.stick_line))
        failures += check.failures
    return failures


class FatLayout:
    """The geometry of the FAT volume at byte Start of a disk image."""

    def __init__(self, path):
        name = qemu_boot.volume(path)
        self.start = int(name.split("@@")[1]) if "@@" in name else 0
        with open(path, "rb") as f:
            f.seek(self.start)
            boot = f.read(512)
        word = lambda at, size=2: int.from_bytes(boot[at:at + size], "little")  # noqa: E731
        self.sector = word(11)
        self.cluster = boot[13] * self.sector
        self.fats = boot[16]
        self.root_entries = word(17)
        fat_sectors = word(22) or word(36, 4)
        total = word(19) or word(32, 4)
        self.fat_at = self.start + word(14) * self.sector
        self.fat_bytes = fat_sectors * self.sector
        self.root_at = self.fat_at + self.fats * self.fat_bytes
        root_bytes = -(-self.root_entries * 32 // self.sector) * self.sector
        self.data_at = self.root_at + root_bytes
        clusters = (total * self.sector - (self.data_at - self.start)) // self.cluster
        self.bits = 12 if clusters < 4085 else 16 if clusters < 65525 else 32

    def cluster_at(self, cluster):
        return self.data_at + (cluster - 2) * self.cluster

    def set_entry(self, f, cluster, value):
        """Sets cluster's entry to value in every FAT."""
        for copy in range(self.fats):
            base = self.fat_at + copy * self.fat_bytes
            if self.bits == 12:
                f.seek(base + cluster * 3 // 2)
                pair = int.from_bytes(f.read(2), "little")
                pair = (pair & 0x000F) | (value << 4) if cluster & 1 else (pair & 0xF000) | value
                f.seek(base + cluster * 3 // 2)
                f.write(pair.to_bytes(2, "little"))
            else:
                size = self.bits // 8
                f.seek(base + cluster * size)
                f.write(value.to_bytes(size, "little"))

    def root_entry(self, f, name):
        """The first cluster of the folder entry called name in the fixed
        root folder of FAT12/16."""
        f.seek(self.root_at)
        table = f.read(self.root_entries * 32)
        for at in range(0, len(table), 32):
            if table[at:at + 11] == name and table[at + 11] & 0x10:
                return int.from_bytes(table[at + 20:at + 22] + b"\0\0", "little") << 16 | \
                    int.from_bytes(table[at + 26:at + 28], "little")
        raise qemu_boot.BootError("no %s folder in the root folder" % name.decode().strip())


def fsck_volume(path):
    """fsck(), of the FAT volume in the disk image's partition."""
    layout = FatLayout(path)
    alone = path + ".volume"
    with open(path, "rb") as f, open(alone, "wb") as out:
        f.seek(layout.start)
        out.write(f.read())
    try:
        return fsck(alone)
    finally:
        os.unlink(alone)


def make_loop(path, deleted=False):
    """The first cluster of \\tarvik\\ made to point at itself in both FATs;
    deleted: the rest of that cluster filled with deleted entries, so that no
    end mark stops a reader in it."""
    layout = FatLayout(path)
    with open(path, "r+b") as f:
        cluster = layout.root_entry(f, b"TARVIK     ")
        layout.set_entry(f, cluster, cluster)
        if deleted:
            f.seek(layout.cluster_at(cluster) + 64)
            f.write((b"\xe5OLDREP TXT" + bytes(21)) * (layout.cluster // 32 - 2))


def fill_root(path):
    """Files in the FAT12/16 root folder until it has no free entry left."""
    layout = FatLayout(path)

    def free_entries():
        with open(path, "rb") as f:
            f.seek(layout.root_at)
            table = f.read(layout.root_entries * 32)
        return sum(1 for at in range(0, len(table), 32) if table[at] in (0x00, 0xE5))

    staged = path + ".entry"
    with open(staged, "wb") as f:
        f.write(b"x")
    for number in range(free_entries()):
        mtools("mcopy", "-i", qemu_boot.volume(path), staged, "::/ROOT%04d.TXT" % number)
    os.unlink(staged)
    if free_entries():
        raise qemu_boot.BootError("%d entries of the root folder still free" % free_entries())


# (name, firmware, FAT type or None for the build's image, the damage made,
# the reason the line gives)
DAMAGED_FOLDER = "the folder \\tarvik\\ is damaged (EFI_VOLUME_CORRUPTED); check the stick (chkdsk, fsck.fat)"
LOOPING_CASES = (
    ("looping", "ovmf", None, make_loop, DAMAGED_FOLDER),
    ("looping-deleted", "ovmf", None, lambda path: make_loop(path, deleted=True), DAMAGED_FOLDER),
    # Whatever U-Boot's FAT driver would make of it, the stick's own check
    # refuses first.
    ("uboot-looping", "u-boot", None, make_loop, DAMAGED_FOLDER),
)
# X64 only: a FAT12 root folder without a free entry. (A FAT32 root folder
# that loops is not among them: OVMF's own FAT driver follows it when it
# mounts the volume, before any image is started.)
LOOPING_X64_CASES = (
    ("root-full", "ovmf", 12, fill_root, "the stick's root folder has no free entry (EFI_VOLUME_FULL)"),
)


def scenario_looping(args, arch, image):
    failures = []
    for name, firmware, fat, damage, reason in LOOPING_CASES + (LOOPING_X64_CASES if arch == "X64" else ()):
        check = Check("%s %s" % (arch, name))
        path = "%s.%s" % (image, name)
        if fat is None:
            shutil.copyfile(image, path)
            mtools("mmd", "-i", qemu_boot.volume(path), "::/tarvik")
        else:
            make_fat_volume(args, arch, path, fat, dict(FAT_VOLUMES)[fat])
        damage(path)
        if damage is not fill_root:
            found = fsck_volume(path)
            check.expect(any("Circular cluster chain" in line for line in found),
                         "fsck.fat -n does not find the loop made: %s" % found)
        before = sha256(path)
        options = dict(firmware="u-boot", usb=False) if firmware == "u-boot" else {}
        result = stick_boot(args, arch, path, name, read_files=False, **options)
        check.expect(result.stick_line == NOT_SAVED % reason, "the line after the report is %r, expected %r" % (
            result.stick_line, NOT_SAVED % reason))
        check.expect(sha256(path) == before, "the disk image changed")
        print("%s: %s (report ended %.1f s after the start)" % (check.name, result.stick_line, result.elapsed))
        failures += check.failures
    return failures


ABORTED = "the last save on this stick did not finish (EFI_ABORTED); check the stick (chkdsk, fsck.fat)"


def scenario_unfinished(args, arch, image):
    check = Check("%s unfinished" % arch)
    hang = os.path.join(args.build_dir, "test-images", arch, "tarvik-stick-hang.efi")
    mtools("mcopy", "-o", "-i", qemu_boot.volume(image), hang, "::/EFI/BOOT/" + qemu_boot.FIRMWARE[arch]["boot_file"])
    before = sha256(image)
    result = stick_boot(args, arch, image, "unfinished", resets=1, read_files=False)
    check_console(check, args, result)
    check.expect(result.stick_line == NOT_SAVED % ABORTED, "after the reset, the line after the report is %r, "
                 "expected %r" % (result.stick_line, NOT_SAVED % ABORTED))
    # The first boot hangs in its first use of the stick's files, the read
    # of \\tarvik\\options.txt before the report; the second prints it.
    # Once the report has returned the firmware may start its next option
    # (UiApp) before the harness stops QEMU: count the boots up to the report.
    before_report = result.serial[:result.serial.find(qemu_boot.BANNER)]
    check.expect(before_report.count(qemu_boot.OVMF_BOOT_START) == 2 and result.serial.count(qemu_boot.BANNER) == 1,
                 "not two boots, one reset, one report")
    check.expect(sha256(image) == before, "the disk image changed")
    print("%s: %s (the second report ended %.1f s after the start)" % (
        check.name, result.stick_line, result.elapsed))
    return check.failures


def scenario_timeout(args, arch, image):
    check = Check("%s timeout" % arch)
    result = stick_boot(args, arch, image, "timeout", send_key=False)
    check_console(check, args, result)
    check.expect(SAVED.match(result.stick_line or ""), "no save line: %r" % result.stick_line)
    low, high = TIMEOUT_WAIT
    check.expect(result.key_wait is not None and low <= result.key_wait <= high,
                 "the unattended wait took %s s, not about 30 s" % result.key_wait)
    print("%s: the unattended wait took %.1f s" % (check.name, result.key_wait or -1))
    return check.failures


SCENARIOS = {"save": scenario_save, "readonly": scenario_readonly, "full": scenario_full,
             "timeout": scenario_timeout, "fat-types": scenario_fat_types, "looping": scenario_looping,
             "unfinished": scenario_unfinished}


def main():
    parser = firmware_check.harness_arguments(
        __doc__, host_tool_help="the Linux tool: it lists the leaf catalogue and reads a saved report back",
        arch=True, cpu=True)
    parser.add_argument("--scenario", choices=sorted(SCENARIOS), required=True)
    parser.add_argument("--shell-args", default="",
                        help="tarvik.efi's arguments in the shell that print what the stick edition prints "
                             "(the flags of the options it always turns on)")
    args = parser.parse_args()

    args.headers = firmware_check.read_catalogue(args.host_tool)
    shutil.rmtree(args.log_dir, ignore_errors=True)
    os.makedirs(args.log_dir)

    def scenario(arch):
        image = os.path.join(args.log_dir, "%s-stick.img" % arch)
        shutil.copyfile(os.path.join(args.build_dir, "tarvik.img"), image)
        return SCENARIOS[args.scenario](args, arch, image)

    return firmware_check.run_scenarios(args, "stick", scenario)


if __name__ == "__main__":
    sys.exit(main())
