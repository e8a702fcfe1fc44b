#!/usr/bin/python3
"""One firmware test: boot tarvik one or more ways on one QEMU CPU model and
check what it printed.

Every boot (ARCH:MODE, run concurrently, each in its own QEMU, on OVMF or
U-Boot) must give a complete report, and then:
  - every report starts with the banner and every line is a well-formed report
    line ending in CR LF, headers in walk order and within the leaf limits
    that the report itself printed;
  - all reports are byte for byte identical (X64 and IA32, shell, boot
    manager, boot entry and U-Boot's bootefi, on the same emulated processor);
  - boot arguments that are no option are named on one line before the
    banner where the firmware passes such words, and nowhere else;
  - given to the Linux tool, each report renders to the identical text (the
    images decode like the tested host build);
  - the lines and fields named with --expect-line / --expect-field are there
    with the values that the CPU model was given.
With -m, the machine state section is well-formed, holds the lines named
with --expect-machine, reads alike in every image and reads back with the
Linux tool's -m to the same text.
The serial logs and reports are kept under --log-dir.
"""

import argparse
import concurrent.futures
import functools
import difflib
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import qemu_boot  # noqa: E402

# The line forms as the build wrote them from the application's LineForms.
if qemu_boot.LINE_FORMS is None:
    sys.exit("firmware_check: no line-forms.json in the build folder (TARVIK_BUILD_DIR): build first")
BANNER = qemu_boot.LINE_FORMS["banner"]

# Leaf 0x03's header stands before its gate; every other header is gated.
UNGATED_LEAVES = {0x03}

HEX = qemu_boot.LINE_FORMS["field_value"]   # a field value: upper case, no leading zeros
HEADER = re.compile(qemu_boot.LINE_FORMS["header"])
REGISTER = re.compile(qemu_boot.LINE_FORMS["register"])
ZERO_REGISTERS = qemu_boot.LINE_FORMS["zero_registers"]
FIELD = re.compile(qemu_boot.LINE_FORMS["field"])
NOT_SUPPORTED = re.compile(qemu_boot.LINE_FORMS["not_supported"])
OTHER_LINES = [NOT_SUPPORTED] + [
    re.compile(qemu_boot.LINE_FORMS[form])
    for form in ("signature", "family", "descriptor", "serial_number", "vendor_brand_string", "brand_string")
]


def parse_field(line):
    """(register label, field label, value) of a field line, "%5a%42a: %x", or None.

    The register label fills columns 1-5, the field label is right-aligned in
    columns 6-47, the colon stands in column 48 and the value starts in 50.
    """
    field = FIELD.match(line)
    return field and (field.group("register"), field.group("label"), field.group("value"))


def field_lines(lines):
    """(label, value) of every field line, in order."""
    for line in lines:
        field = parse_field(line)
        if field:
            yield field[1], field[2]


class Catalogue(dict):
    """Header name -> (leaf, has sub-leaves), and the rows in print order:
    rows[i] = (name, leaf, first sub-leaf, last sub-leaf, further), further
    for the leaves printed only with -l."""

    def __init__(self):
        super().__init__()
        self.rows = []

    def row_index(self, name, sub):
        """Where a header stands in print order: its row, or the last row of
        its name for a sub-leaf past them."""
        found = None
        for index, (row_name, _, first, last, _) in enumerate(self.rows):
            if row_name == name:
                found = index
                if first <= sub <= last:
                    return index
        return found

    def is_further(self, name):
        return any(row[0] == name and row[4] for row in self.rows)


@functools.lru_cache(maxsize=None)
def read_catalogue(tool):
    """The leaf catalogue that the Linux tool lists with its hidden
    --catalogue option (NAME LEAF FORM FIRST LAST PART [LABEL...])."""
    done = subprocess.run([tool, "--catalogue"], stdout=subprocess.PIPE, check=True)
    catalogue = Catalogue()
    for row in done.stdout.decode("ascii").splitlines():
        name, leaf, form, first, last, part = row.split()[:6]
        catalogue[name] = (int(leaf, 16), form == "sub-leaf")
        catalogue.rows.append((name, int(leaf, 16), int(first, 16), int(last, 16), part == "further"))
    return catalogue


# QEMU under TCG answers leaf 0x1C (last branch records) with values that
# change from one run to the next: two runs are compared without it.
UNSTABLE_LEAVES = {0x1C}


def further_part(report, headers):
    """(report, further blocks) of a run with -l: the further blocks start at
    the first header of a further leaf."""
    at = 0
    for line in report.split(b"\r\n"):
        header = HEADER.match(line.decode("latin-1"))
        if header and headers.is_further(header.group(1)):
            return report[:at], report[at:]
        at += len(line) + 2
    return report, b""


def without_unstable_leaves(report):
    """The report without the blocks of UNSTABLE_LEAVES."""
    out = []
    keep = True
    for line in report.split(b"\r\n"):
        header = HEADER.match(line.decode("latin-1"))
        if header:
            keep = int(header.group(2), 16) not in UNSTABLE_LEAVES
        if keep:
            out.append(line)
    return b"\r\n".join(out)


def check_report(report, headers):
    """Problems with one report's form, as a list of messages (empty: well-formed).
    headers: the catalogue's header names (read_catalogue)."""
    problems = []
    if not report.endswith(b"\r\n"):
        problems.append("the report does not end in CR LF")
    lines = report.split(b"\r\n")
    if lines and lines[-1] == b"":
        lines.pop()
    text = []
    for number, raw in enumerate(lines, 1):
        if b"\r" in raw or b"\n" in raw:
            problems.append("line %d holds a bare CR or LF: %r" % (number, raw))
        if any(b < 0x20 or b > 0x7E for b in raw):
            problems.append("line %d holds a byte outside printable ASCII: %r" % (number, raw))
        text.append(raw.decode("latin-1"))
    if not text or text[0] != BANNER:
        problems.append("the first line is not the banner %r: %r" % (BANNER, text[0] if text else ""))
    first = HEADER.match(text[1]) if len(text) >= 2 else None
    if not first or first.group(1) not in headers or headers[first.group(1)] != (0, False):
        problems.append("the second line is not the leaf 0x00 header")

    max_basic = max_extended = None
    hypervisor = False  # leaf 0x01 ECX bit 31, from its register line
    last_key = None
    last_name = ""      # the last header line
    in_report = False   # a header and its register line (or not-supported line) came before
    for number, line in enumerate(text[1:], 2):
        header = HEADER.match(line)
        field = parse_field(line)
        if header:
            name, leaf, sub = header.group(1), int(header.group(2), 16), header.group(3)
            if name not in headers:
                problems.append("line %d: unknown header %s" % (number, name))
            else:
                known_leaf, has_sub = headers[name]
                if known_leaf != leaf:
                    problems.append("line %d: %s with leaf %08X (expected %08X)" % (number, name, leaf, known_leaf))
                if has_sub != (sub is not None):
                    problems.append("line %d: %s in the wrong header form" % (number, name))
                gate = max_extended if leaf >= 0x80000000 else max_basic
                if 0x40000000 <= leaf < 0x80000000:
                    if not hypervisor:
                        problems.append("line %d: leaf %08X reported although leaf 0x01 flags no hypervisor" % (
                            number, leaf))
                elif leaf not in UNGATED_LEAVES and leaf not in (0, 0x80000000) and (gate is None or leaf > gate):
                    problems.append("line %d: leaf %08X reported beyond the limit %s" % (
                        number, leaf, "unknown" if gate is None else "%08X" % gate))
                if headers.is_further(name) and number < len(text) and text[number] == ZERO_REGISTERS:
                    problems.append("line %d: a further leaf printed with all four registers 0" % number)
            sub_leaf = int(sub, 16) if sub else 0
            # Print order: the catalogue's row, then the sub-leaf.
            key = (headers.row_index(name, sub_leaf), sub_leaf) if name in headers else (leaf, sub_leaf)
            if last_key is not None and key[0] is not None and key <= last_key:
                problems.append("line %d: header out of walk order after %s" % (number, last_name))
            last_key, last_name = key, line
            in_report = False
            # Leaf 0x03 prints its header even where its gate then fails.
            if leaf not in UNGATED_LEAVES and (
                    number >= len(text) or not (REGISTER.match(text[number]) or NOT_SUPPORTED.match(text[number]))):
                problems.append("line %d: header not followed by a register line" % number)
        elif REGISTER.match(line) or NOT_SUPPORTED.match(line):
            in_report = True
            if last_name.startswith("CPUID_VERSION_INFO (") and REGISTER.match(line):
                hypervisor = int(line[34:42], 16) & 0x80000000 != 0
        elif field:
            if not in_report:
                problems.append("line %d: field line outside a report" % number)
            label, value = field[1], int(field[2], 16)
            if label == "MaximumLeaf" and last_name.startswith("CPUID_SIGNATURE ("):
                max_basic = value
            if label == "MaximumExtendedFunction" and last_name.startswith("CPUID_EXTENDED_FUNCTION ("):
                max_extended = value
        elif not any(p.match(line) for p in OTHER_LINES):
            problems.append("line %d is not a report line: %r" % (number, line))
    if max_basic is None:
        problems.append("no MaximumLeaf field in the leaf 0x00 report")
    return problems


def check_expectations(report, expect_lines, expect_fields):
    text = report.decode("latin-1").split("\r\n")
    problems = []
    for want in expect_lines:
        if want not in text:
            problems.append("expected the line %r" % want)
    fields = list(field_lines(text))
    for spec in expect_fields:
        label, _, value = spec.partition("=")
        found = [v for name, v in fields if name == label]
        if not found:
            problems.append("expected a field %s" % label)
        elif found[0] != value.upper():
            problems.append("field %s is %s, expected %s" % (label, found[0], value.upper()))
    return problems


def run_tool(command, statuses=(0,), quiet=False):
    """(its output, []) of the Linux tool run as command, or (None, [the
    problem]) where it exits with another status, or where it writes to
    stderr and must be quiet."""
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode not in statuses or (quiet and done.stderr):
        return None, ["%s exited %d: %s" % (" ".join(command), done.returncode,
                                            done.stderr.decode(errors="replace").strip())]
    return done.stdout, []


def check_section_read_back(command, split, section, what, statuses=(0,)):
    """The section that split finds in the output of the Linux tool run as
    command is the section the firmware printed; what: what the tool does
    differently where it is not."""
    out, problems = run_tool(command, statuses)
    if problems:
        return problems
    tool_section = split(out)[1]
    if tool_section != section:
        return ["the Linux tool %s differently:\n" % what + diff(section, tool_section or b"", "firmware", "host tool")]
    return []


def check_host_rendering(tool, report_path, report, machine=None):
    """The Linux tool reads the report back and must print the same text: the
    report (with -l where it holds further leaves), without a logical
    processors section that follows it; with its machine state section, read
    back with -m, where one is given."""
    report = split_section(report)[0]
    command = [tool, "--crlf", report_path]
    if further_part(report, read_catalogue(tool))[1]:
        command.insert(1, "-l")
    if machine is not None:
        command.insert(1, "-m")
        report += machine
    out, problems = run_tool(command)
    if problems:
        return problems
    if out != report:
        return ["the Linux tool renders the report differently:\n" + diff(report, out, "firmware", "host tool")]
    return []


def check_further_leaves(tool, report_path, report, headers, expect_lines):
    """A report with -l: the report without -l first, unchanged (the Linux
    tool reads the whole report and, without -l, prints just that part),
    then the further leaves, with the expected lines among them."""
    plain, further = further_part(report, headers)
    problems = []
    done = subprocess.run([tool, "--crlf", report_path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0 or done.stdout != plain:
        problems.append("the report before the further leaves is not the report without -l:\n" +
                        diff(plain, done.stdout, "firmware", "host tool without -l"))
    text = further.decode("latin-1").split("\r\n")
    problems += ["expected the further line %r" % want for want in expect_lines if want not in text]
    return problems


RAW_ANSWERS = b"\r\nRaw answers\r\n"


def check_raw_read_back(tool, saved_path, report, flags=("--all", "--check", "-l", "-m", "-s")):
    """A file with Raw answers (a boot stick's, or what -u sent), read back
    from them with the options of the run that made it (by default the
    stick's own), prints every line of the console's report (UTF-8, LF)."""
    # 1: the check has findings.
    out, problems = run_tool([tool, *flags, saved_path], statuses=(0, 1), quiet=True)
    if problems:
        return problems
    expected = report.replace(b"\r\n", b"\n")
    if out != expected:
        return ["%s reads back differently from its Raw answers:\n" % os.path.basename(saved_path) +
                diff(expected, out, "console", "read back")]
    return []


def check_saved_file(saved, report, tool, saved_path, raw_answers=False):
    """The file the shell's `>` wrote holds the console report, in UCS-2 with a
    byte-order mark, and the Linux tool reads it back to the same report. A
    boot stick's file (raw_answers) holds the console report, then its Raw
    answers section, from which the tool prints the whole report again."""
    if not saved.startswith(b"\xff\xfe"):
        return ["the saved report does not start with the UCS-2 byte-order mark: %r" % saved[:8]]
    try:
        text = saved[2:].decode("utf-16-le").encode("latin-1")
    except (UnicodeDecodeError, UnicodeEncodeError) as e:
        return ["the saved report is not UCS-2 text of 8-bit characters: %s" % e]
    at = text.find(RAW_ANSWERS)
    if raw_answers:
        if at < 0:
            return ["the stick's file has no Raw answers section after the report"]
        text = text[:at + 2]
    elif at >= 0:
        return ["a Raw answers section in a file that is not the stick's"]
    if text != report:
        return ["the saved report differs from the console:\n" + diff(report, text, "console", "saved file")]
    if tool and raw_answers:
        return check_raw_read_back(tool, saved_path, report)
    if tool:
        return check_host_rendering(tool, saved_path, report)
    return []


class BootMode:
    """One way of starting the image, as --boot names it: the firmware, the
    harness's mode and the image's arguments; whether its output holds the
    further leaves and the logical processors section, and the boot
    arguments it must name as ignored (None: no such line); whether it ends
    with the check section, and whether that covers several processors;
    whether it holds the machine state section (-m) and the speculation
    section (-s)."""

    def __init__(self, firmware, mode, args="", leaves=False, section=False, ignored=None, save_file=False,
                 check=False, several=False, machine=False, speculation=False):
        self.firmware, self.mode, self.args = firmware, mode, args
        self.leaves, self.section, self.ignored, self.save_file = leaves, section, ignored, save_file
        self.check, self.several, self.machine, self.speculation = check, several, machine, speculation


# The boot stick edition always prints the further leaves, the machine
# state, the speculation section, the logical processors section and the
# check (kStickEditionOptions).
BOOT_MODES = {
    "boot-manager": BootMode("ovmf", "boot-manager"),
    "shell": BootMode("ovmf", "shell"),
    "shell-file": BootMode("ovmf", "shell", save_file=True),
    "shell-all": BootMode("ovmf", "shell", "-a", section=True),
    "shell-leaves": BootMode("ovmf", "shell", "-l", leaves=True),
    "shell-check": BootMode("ovmf", "shell", "-l -c", leaves=True, check=True),
    "shell-all-check": BootMode("ovmf", "shell", "-a -l -c", leaves=True, section=True, check=True, several=True),
    "shell-machine": BootMode("ovmf", "shell", "-m", machine=True),
    "shell-all-machine": BootMode("ovmf", "shell", "-a -m", section=True, machine=True),
    "shell-all-check-machine": BootMode("ovmf", "shell", "-a -c -m", section=True, check=True, several=True,
                                        machine=True),
    "shell-speculation": BootMode("ovmf", "shell", "-s", speculation=True),
    "shell-all-machine-speculation": BootMode("ovmf", "shell", "-a -m -s", section=True, machine=True,
                                              speculation=True),
    "boot-entry": BootMode("ovmf", "boot-entry", "-a -l -m", leaves=True, section=True, machine=True),
    # The image's own path first (taken as the program name) and a word
    # that is no ASCII (named, its letter as "?"): the options still count.
    "boot-entry-named": BootMode("ovmf", "boot-entry", "\\tarvik.efi -a -l -m -\u00e4", leaves=True, section=True,
                                 ignored="-?", machine=True),
    "disk": BootMode("ovmf", "disk", leaves=True, section=True, check=True, several=True, machine=True,
                     speculation=True),
    "uboot": BootMode("u-boot", "bootefi"),
    "uboot-all": BootMode("u-boot", "bootefi", "-a -l -m init=/sbin/init", leaves=True, section=True,
                          ignored="init=/sbin/init", machine=True),
    # Debian's U-Boot passes its bootargs, a kernel's, to the stick.
    "uboot-disk": BootMode("u-boot", "disk", None, leaves=True, section=True, ignored="", check=True,
                           machine=True, speculation=True),
}
# The modes whose report goes on with the further leaves.
LEAVES_MODES = {name for name, mode in BOOT_MODES.items() if mode.leaves}
IGNORED_LINE = re.compile(rb"tarvik: ignored boot arguments: ([ -~]+)\r\n")

SECTION_START = b"Logical processors: "
CHECK_START = b"Check: "


def split_check(output):
    """(the rest, check section) of a run with -c: the check is the last part."""
    at = output.find(b"\r\n" + CHECK_START)
    if at < 0:
        return output, None
    return output[:at + 2], output[at + 2:]


def check_check(tool, report_path, check, expected, several):
    """The check section: present, exactly the expected lines where they are
    given, and the one the Linux tool prints for the report read back (with
    -l, so that it holds leaf 0x1F), unless it covers several processors: a
    saved report reads back as one."""
    if check is None:
        return ["no check section (a line starting %r)" % CHECK_START.decode()]
    problems = []
    lines = [line.decode("latin-1") for line in check.split(b"\r\n")[:-1]]
    if expected and lines != expected:
        problems.append("the check is\n  %s\nexpected\n  %s" % ("\n  ".join(lines), "\n  ".join(expected)))
    if several:
        return problems
    return problems + check_section_read_back([tool, "--check", "--crlf", "-l", report_path], split_check, check,
                                              "checks the report read back", statuses=(0, 1))


MACHINE_START = (qemu_boot.LINE_FORMS["machine_title"] + "\r\n").encode()
SPECULATION_START = (qemu_boot.LINE_FORMS["speculation_title"] + "\r\n").encode()
SPECULATION_LINES = (qemu_boot.LINE_FORMS["speculation_hypervisor"], qemu_boot.LINE_FORMS["speculation_msr_not_read"])
SPECULATION_CLASS = re.compile(qemu_boot.LINE_FORMS["speculation_class"])


def split_speculation(output):
    """(output without the speculation section, the section or None): the
    section starts at its title, after the machine state, and ends where the
    logical processors section or the check starts, or at the end."""
    at = output.find(b"\r\n" + SPECULATION_START)
    if at < 0:
        return output, None
    start = at + 2
    ends = [e + 2 for e in (output.find(b"\r\n" + SECTION_START, start), output.find(b"\r\n" + CHECK_START, start))
            if e >= 0]
    end = min(ends) if ends else len(output)
    return output[:start] + output[end:], output[start:end]


def check_speculation(tool, report_path, speculation, expected):
    """The speculation section: present, its title, then the hypervisor and
    "not read" lines where they stand and one line per class, exactly the
    expected lines (those after the title) where they are given; the Linux
    tool reading the report back with -s gives the section as it was
    saved."""
    if speculation is None:
        return ["no speculation section (a line %r)" % SPECULATION_START.decode().strip()]
    lines = [line.decode("latin-1") for line in speculation.split(b"\r\n")[:-1]][1:]
    problems = ["speculation line %d is not a line of the section: %r" % (number, line)
                for number, line in enumerate(lines, 2)
                if line not in SPECULATION_LINES and not SPECULATION_CLASS.match(line)]
    if expected and lines != expected:
        problems.append("the speculation section is\n  %s\nexpected\n  %s" % ("\n  ".join(lines),
                                                                              "\n  ".join(expected)))
    return problems + check_section_read_back([tool, "-s", "--crlf", report_path], split_speculation, speculation,
                                              "reads the section back")


def split_machine(output):
    """(output without the machine state section, the section or None): the
    section starts at its first line and ends where the logical processors
    section or the check starts, or at the end."""
    at = output.find(b"\r\n" + MACHINE_START)
    if at < 0:
        return output, None
    start = at + 2
    ends = [e + 2 for e in (output.find(b"\r\n" + SECTION_START, start), output.find(b"\r\n" + CHECK_START, start),
                            output.find(b"\r\n" + SPECULATION_START, start))
            if e >= 0]
    end = min(ends) if ends else len(output)
    return output[:start] + output[end:], output[start:end]


def split_section(output):
    """(report, section) of a run with -a: the section starts at its first line.
    The report leaves out a machine state section (-m) and a speculation
    section (-s) between the two."""
    output = split_speculation(split_machine(output)[0])[0]
    at = output.find(b"\r\n" + SECTION_START)
    if at < 0:
        return output, None
    return output[:at + 2], output[at + 2:]


MSR_LINE = re.compile(qemu_boot.LINE_FORMS["msr"])
MSR_FIELD = re.compile(qemu_boot.LINE_FORMS["msr_field"])
REVISION_LINE = re.compile(qemu_boot.LINE_FORMS["revision"])
MSRS_UNREACHABLE = re.compile(qemu_boot.LINE_FORMS["msrs_unreachable"])


def check_machine(machine, expected):
    """The machine state section: present, the revision line, each MSR's line
    with its field lines (or in their place the one line saying why no MSR
    was read), and the expected lines among them."""
    if machine is None:
        return ["no machine state section (a line %r)" % MACHINE_START.decode().strip()]
    text = machine.decode("latin-1").split("\r\n")[:-1]
    problems = []
    if len(text) < 2 or not REVISION_LINE.match(text[1]):
        problems.append("the machine state section does not start with its revision line: %r" % text[:2])
    after_value = False
    if len(text) == 3 and MSRS_UNREACHABLE.match(text[2]):
        msr_lines = []
    else:
        msr_lines = text[2:]
    for number, line in enumerate(msr_lines, 3):
        msr = MSR_LINE.match(line)
        if msr:
            after_value = msr.group("value") is not None
        elif not (after_value and MSR_FIELD.match(line)):
            problems.append("machine state line %d is not an MSR line or one of its fields: %r" % (number, line))
    problems += ["expected the machine state line %r" % want for want in expected if want not in text]
    return problems


def check_section(section, expected):
    """The logical processors section: present, well-formed lines, and exactly
    the expected lines where they are given."""
    if section is None:
        return ["no logical processors section (a line starting %r)" % SECTION_START.decode()]
    problems = []
    if not section.endswith(b"\r\n"):
        problems.append("the section does not end in CR LF")
    lines = section.split(b"\r\n")[:-1]
    for number, raw in enumerate(lines, 1):
        if any(b < 0x20 or b > 0x7E for b in raw) or len(raw) + 2 > 320:
            problems.append("section line %d is not a printable line within the cap: %r" % (number, raw))
    text = [line.decode("latin-1") for line in lines]
    if expected and text != expected:
        problems.append("the section is\n  %s\nexpected\n  %s" % ("\n  ".join(text), "\n  ".join(expected)))
    return problems


def check_stick_save(result, output, tool):
    """The boot stick edition (the disk image's boot file) said where it saved
    the report, and that one file in \\tarvik\\ holds its output (the report
    and the section) as the shell would."""
    line = qemu_boot.STICK_LINE.match((result.stick_line or "").encode() + b"\r\n")
    if not line or not line.group("name"):
        return ["no line saying where the stick edition saved the report: %r" % result.stick_line]
    name = line.group("name").decode()
    if list(result.stick_files) != [name]:
        return ["\\tarvik\\ holds %s, the line names %s" % (sorted(result.stick_files), name)]
    return check_saved_file(result.stick_files[name], output, tool, os.path.join(result.log_dir, "stick", name),
                            raw_answers=True)


def diff(a, b, name_a, name_b):
    lines = difflib.unified_diff(a.decode("latin-1").splitlines(), b.decode("latin-1").splitlines(),
                                 name_a, name_b, lineterm="", n=1)
    out = list(lines)
    return "\n".join(out[:60]) + ("\n..." if len(out) > 60 else "")


def check_ignored_line(result, want):
    """The one line that names the ignored boot arguments stands right before
    the banner (want: those words exactly, "" any), or no such line (want None)."""
    start = result.serial.find(qemu_boot.BANNER)
    found = [m for m in IGNORED_LINE.finditer(result.serial, 0, start)]
    if want is None:
        return ["a line naming ignored boot arguments: %r" % found[0].group(0)] if found else []
    if len(found) != 1 or found[0].end() != start:
        return ["not one line naming the ignored boot arguments right before the banner: %s" % (
            [m.group(0) for m in found])]
    if want and found[0].group(1).decode() != want:
        return ["the ignored boot arguments are %r, expected %r" % (found[0].group(1).decode(), want)]
    return []


class Check:
    """The failures of one boot's checks, each message led by its name."""

    def __init__(self, name):
        self.name = name
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append("%s: %s" % (self.name, message))
        return condition


def harness_arguments(doc, host_tool_help=None, arch=False, cpu=False):
    """The argument parser of a firmware check, with the options they all
    take (--build-dir, --log-dir, --host-tool, --timeout) and, where asked
    for, --arch (repeatable) and --cpu."""
    parser = argparse.ArgumentParser(description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--log-dir", required=True)
    parser.add_argument("--host-tool", required=True, help=host_tool_help)
    parser.add_argument("--timeout", type=float, default=150)
    if arch:
        parser.add_argument("--arch", action="append", choices=sorted(qemu_boot.FIRMWARE), required=True)
    if cpu:
        parser.add_argument("--cpu", default="max")
    return parser


def report_failures(failures, log_dir, passed):
    """Prints each failure and where the logs are, or the PASS line; the
    exit status."""
    for f in failures:
        print("FAIL " + f)
    if failures:
        print("logs: %s" % log_dir)
        return 1
    print("PASS " + passed)
    return 0


def run_scenarios(args, suite, scenario, errors=(qemu_boot.BootError,)):
    """Runs scenario(arch), which returns its failures, for every --arch at
    once; a boot that raises one of errors fails its arch. The exit status."""
    def run(arch):
        try:
            return scenario(arch)
        except errors as e:
            return ["%s %s: %s" % (arch, args.scenario, e)]

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(args.arch)) as pool:
        for result in pool.map(run, args.arch):
            failures += result
    return report_failures(failures, args.log_dir, "%s %s on %s" % (suite, args.scenario, " and ".join(args.arch)))


def parse_arguments():
    parser = harness_arguments(__doc__, host_tool_help="the Linux tool: it lists the leaf catalogue and reads a "
                               "report back", cpu=True)
    parser.add_argument("--boot", action="append", required=True,
                        help="ARCH:MODE, MODE one of %s: on OVMF boot-manager, shell, shell-file (shell, and also "
                             "saved with tarvik.efi > report.txt), shell-all (tarvik.efi -a from the shell), "
                             "shell-leaves (tarvik.efi -l from the shell), shell-check (tarvik.efi -l -c), "
                             "shell-all-check (tarvik.efi -a -l -c), shell-machine (tarvik.efi -m), "
                             "shell-all-machine (-a -m), "
                             "shell-all-check-machine (-a -c -m), shell-speculation (-s), "
                             "shell-all-machine-speculation (-a -m -s), boot-entry (a boot entry with -a -l -m), "
                             "boot-entry-named (its optional data \\tarvik.efi -a -l -m -\u00e4), "
                             "disk (the build's tarvik.img: its boot stick edition, whose saved file is checked "
                             "too); on U-Boot uboot (bootefi, no bootargs), uboot-all (bootefi, bootargs -a -l and "
                             "a kernel's word), uboot-disk (the build's tarvik.img by distro boot) (repeatable)"
                             % ", ".join(sorted(BOOT_MODES)))
    parser.add_argument("--image-dir",
                        help="the folder of ARCH/tarvik.efi to boot in every mode but disk (default: the build's; "
                             "a test build's such as fault-test/)")
    parser.add_argument("--expect-line", action="append", default=[])
    parser.add_argument("--expect-field", action="append", default=[], help="LABEL=HEX (its first field line)")
    parser.add_argument("--expect-further-line", action="append", default=[],
                        help="a line of the further leaves of the boots that print them")
    parser.add_argument("--expect-section", action="append", default=[],
                        help="a line of the logical processors section of the boots that print it, in order "
                             "(repeated: the whole section)")
    parser.add_argument("--expect-check", action="append", default=[],
                        help="a line of the check section of the boots that print it, in order "
                             "(repeated: the whole section)")
    parser.add_argument("--expect-machine", action="append", default=[],
                        help="a line of the machine state section of the boots that print it (shell-machine, "
                             "shell-all-machine, shell-all-check-machine, disk)")
    parser.add_argument("--expect-speculation", action="append", default=[],
                        help="a line of the speculation section of the boots that print it (shell-speculation, "
                             "shell-all-machine-speculation, disk), in order (repeated: the whole section)")
    parser.add_argument("--device", action="append", default=[],
                        help="a QEMU -device to add, e.g. a processor of another microcode revision")
    parser.add_argument("--smp", help="QEMU -smp topology")
    parser.add_argument("--unescape", action="store_true",
                        help="read \\xNN, \\t, \\r, \\n in --cpu and --expect-line as the bytes they name")
    args = parser.parse_args()
    if args.unescape:
        def unescape(text):
            return text.encode("latin-1").decode("unicode_escape")
        args.cpu = unescape(args.cpu)
        args.expect_line = [unescape(line) for line in args.expect_line]
    args.boots = []
    for spec in args.boot:
        arch, _, mode = spec.partition(":")
        mode = mode or "boot-manager"
        if mode not in BOOT_MODES:
            parser.error("unknown boot mode %r in --boot %s" % (mode, spec))
        args.boots.append((arch, mode))
    return args


def boot_all(args):
    """Every boot at once, one QEMU each: ({(arch, mode): BootResult}, failures)."""
    def run(arch_mode):
        arch, name = arch_mode
        mode = BOOT_MODES[name]
        return qemu_boot.boot(arch, mode.mode, cpu=args.cpu, save_file=mode.save_file, args=mode.args,
                              efi=os.path.join(args.image_dir or args.build_dir, arch, "tarvik.efi"),
                              disk=os.path.join(args.build_dir, "tarvik.img"), firmware=mode.firmware,
                              timeout=args.timeout, log_dir=os.path.join(args.log_dir, "%s-%s" % (arch, name)),
                              smp=args.smp, devices=args.device)

    failures = []
    results = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(args.boots)) as pool:
        futures = {pool.submit(run, b): b for b in args.boots}
        for future in concurrent.futures.as_completed(futures):
            arch, mode = futures[future]
            try:
                results[(arch, mode)] = future.result()
            except qemu_boot.BootError as e:
                failures.append("%s %s: boot failed: %s" % (arch, mode, e))
    return results, failures


def check_boot(args, headers, arch, name, result):
    """One boot's output on its own. Its section (tarvik.efi -a, -a -l and
    the stick edition add it) is cut off result.report, which keeps the
    report above it: the report without -a. The tool reads the whole output
    (report.txt) back as the report alone."""
    mode = BOOT_MODES[name]
    report_path = os.path.join(result.log_dir, "report.txt")
    output = result.report
    before_check, check = split_check(output)
    before_check, speculation = split_speculation(before_check)
    result.report, section = split_section(before_check)
    result.machine = split_machine(before_check)[1]
    result.check = check
    result.speculation = speculation
    problems = []
    if mode.speculation:
        problems += check_speculation(args.host_tool, report_path, speculation, args.expect_speculation)
    elif speculation is not None:
        problems.append("a speculation section, without -s")
    if mode.machine:
        problems += check_machine(result.machine, args.expect_machine)
        if result.machine is not None:
            problems += check_host_rendering(args.host_tool, report_path, result.report, result.machine)
    elif result.machine is not None:
        problems.append("a machine state section, without -m")
    if mode.check:
        problems += check_check(args.host_tool, report_path, check, args.expect_check, mode.several)
    elif check is not None:
        problems.append("a check section, without -c")
    if mode.section:
        problems += check_section(section, args.expect_section)
    elif section is not None:
        problems.append("a logical processors section, without -a")
    print("%s %s on -cpu %r: %d lines in %.1f s (%s)" % (
        arch, name, args.cpu, result.report.count(b"\r\n"), result.elapsed, report_path))
    problems += check_report(result.report, headers)
    problems += check_expectations(result.report, args.expect_line, args.expect_field)
    problems += check_host_rendering(args.host_tool, report_path, result.report)
    problems += check_ignored_line(result, mode.ignored)
    if mode.leaves:
        problems += check_further_leaves(args.host_tool, report_path, result.report, headers,
                                         args.expect_further_line)
    if result.saved is not None:
        problems += check_saved_file(result.saved, output, args.host_tool,
                                     os.path.join(result.log_dir, "saved-report.txt"))
    if mode.mode == "disk":
        problems += check_stick_save(result, output, args.host_tool)
    return ["%s %s: %s" % (arch, name, p) for p in problems]


def compare_boots(boots, results, headers):
    """Every boot prints one report, whichever firmware, start and image; the
    boots that print the further leaves print them alike, but for the
    leaves that QEMU changes between runs."""
    failures = []
    done = [b for b in boots if b in results]
    parts = {b: further_part(results[b].report, headers) for b in done}
    leaves = [b for b in done if b[1] in LEAVES_MODES]
    for b in done:
        if b not in leaves and parts[b][1]:
            failures.append("%s %s: further leaves printed without -l" % b)
    # The machine state reads alike in every image on one model.
    machines = [b for b in done if BOOT_MODES[b[1]].machine and results[b].machine is not None]
    for other in machines[1:]:
        if results[other].machine != results[machines[0]].machine:
            failures.append("%s %s and %s %s print different machine states:\n%s" % (
                machines[0] + other + (diff(results[machines[0]].machine, results[other].machine,
                                            " ".join(machines[0]), " ".join(other)),)))
    # The speculation section reads alike in every image and edition.
    speculations = [b for b in done if BOOT_MODES[b[1]].speculation]
    for other in speculations[1:]:
        if results[other].speculation != results[speculations[0]].speculation:
            failures.append("%s %s and %s %s print different speculation sections:\n%s" % (
                speculations[0] + other + (diff(results[speculations[0]].speculation or b"",
                                                results[other].speculation or b"", " ".join(speculations[0]),
                                                " ".join(other)),)))
    checks = [b for b in done if BOOT_MODES[b[1]].check]
    for other in checks[1:]:
        if results[other].check != results[checks[0]].check:
            failures.append("%s %s and %s %s print different checks:\n%s" % (
                checks[0][0], checks[0][1], other[0], other[1],
                diff(results[checks[0]].check or b"", results[other].check or b"", " ".join(checks[0]),
                     " ".join(other))))
    for group, part in ((done, 0), (leaves, 1)):
        for other in group[1:]:
            first = group[0]
            a, b = (without_unstable_leaves(parts[x][part]) for x in (first, other))
            if a != b:
                failures.append("%s %s and %s %s print different %s:\n%s" % (
                    first[0], first[1], other[0], other[1], "reports" if part == 0 else "further leaves",
                    diff(a, b, " ".join(first), " ".join(other))))
    return failures


def main():
    args = parse_arguments()
    headers = read_catalogue(args.host_tool)
    results, failures = boot_all(args)
    for arch, name in args.boots:
        if (arch, name) in results:
            failures += check_boot(args, headers, arch, name, results[(arch, name)])
    failures += compare_boots(args.boots, results, headers)
    return report_failures(failures, args.log_dir, "%d boot(s) on -cpu %r, reports identical" % (
        len(args.boots), args.cpu))


if __name__ == "__main__":
    sys.exit(main())
