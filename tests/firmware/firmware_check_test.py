#!/usr/bin/python3
"""The firmware tests' report checker and report cutter reject what they must.

A checker that passes everything would make every firmware test pass, so each
kind of fault it looks for is planted in a good report here.
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import firmware_check  # noqa: E402
import qemu_boot  # noqa: E402

GOOD = (
    "UEFI TARVIK Version 0.5\r\n"
    "CPUID_SIGNATURE (Leaf 00000000)\r\n"
    "  EAX:00000007  EBX:756E6547  ECX:6C65746E  EDX:49656E69\r\n"
    "  Eax                               MaximumLeaf: 7\r\n"
    "  Signature = GenuineIntel\r\n"
    "CPUID_VERSION_INFO (Leaf 00000001)\r\n"
    "  EAX:000506E3  EBX:00000800  ECX:80000000  EDX:0383FBFD\r\n"
    "  Family = 6  Model = 5E  Stepping = 3\r\n"
    "  Eax                                SteppingId: 3\r\n"
    "  Ebx MaximumAddressableIdsForLogicalProcessors: 0\r\n"
    "CPUID_CACHE_INFO (Leaf 00000002)\r\n"
    "  EAX:00000001  EBX:00000000  ECX:0000004D  EDX:002C307D\r\n"
    "  Cache    1st-level data cache: 32 KBytes, 8-way set associative, 64 byte line size\r\n"
    "  Prefetch 64-Byte prefetching\r\n"
    "CPUID_SERIAL_NUMBER (Leaf 00000003)\r\n"
    "  Not Supported\r\n"
    "CPUID_CACHE_PARAMS (Leaf 00000004, Sub-Leaf 00000000)\r\n"
    "  EAX:00000121  EBX:01C0003F  ECX:0000003F  EDX:00000001\r\n"
    "  Eax                                 CacheType: 1\r\n"
    "CPUID_CACHE_PARAMS (Leaf 00000004, Sub-Leaf 00000001)\r\n"
    "  EAX:00000122  EBX:01C0003F  ECX:0000003F  EDX:00000001\r\n"
    "  Eax                                 CacheType: 2\r\n"
    "CPUID_EXTENDED_FUNCTION (Leaf 80000000)\r\n"
    "  EAX:80000004  EBX:00000000  ECX:00000000  EDX:00000000\r\n"
    "  Eax                   MaximumExtendedFunction: 80000004\r\n"
    "CPUID_BRAND_STRING3 (Leaf 80000004)\r\n"
    "  EAX:00000000  EBX:00000000  ECX:00000000  EDX:00000000\r\n"
    "Brand String = Intel Core Processor (Skylake)\r\n"
).encode()


# The leaf catalogue from the Linux tool that the build made (the firmware
# tests give its path).
HEADERS = firmware_check.read_catalogue(os.environ["TARVIK_TOOL"])


def planted(old, new):
    assert GOOD.count(old.encode()) == 1, old
    return GOOD.replace(old.encode(), new.encode())


class CheckReportTest(unittest.TestCase):
    def test_good_report_passes(self):
        self.assertEqual(firmware_check.check_report(GOOD, HEADERS), [])

    def test_planted_faults_are_found(self):
        cases = {
            "no banner": planted("UEFI TARVIK Version 0.5", "UEFI TARVIK Version 0.4"),
            "lower-case hex in the register line": planted("EBX:756E6547", "EBX:756e6547"),
            "register value short of 8 digits": planted("EAX:00000007", "EAX:7"),
            "field value with a leading zero": planted("MaximumLeaf: 7", "MaximumLeaf: 07"),
            "field label one column left": planted("  Eax                               MaximumLeaf: 7",
                                                   "  Eax                              MaximumLeaf:  7"),
            "field label one column right": planted("  Eax                               MaximumLeaf: 7",
                                                    "  Eax                                MaximumLeaf: 7"),
            "unknown register label": planted("  Eax                                SteppingId",
                                              "  EAX                                SteppingId"),
            "header naming the wrong leaf": planted("CPUID_VERSION_INFO (Leaf 00000001)",
                                                    "CPUID_VERSION_INFO (Leaf 00000010)"),
            "sub-leaf form on a leaf without sub-leaves": planted(
                "CPUID_CACHE_INFO (Leaf 00000002)", "CPUID_CACHE_INFO (Leaf 00000002, Sub-Leaf 00000000)"),
            "sub-leaves out of order": planted("Leaf 00000004, Sub-Leaf 00000001", "Leaf 00000004, Sub-Leaf 00000000"),
            "leaf beyond MaximumLeaf": planted("MaximumLeaf: 7", "MaximumLeaf: 3"),
            "extended leaf beyond its limit": planted("MaximumExtendedFunction: 80000004",
                                                      "MaximumExtendedFunction: 80000003"),
            "header without its register line": planted(
                "CPUID_CACHE_INFO (Leaf 00000002)\r\n  EAX:00000001  EBX:00000000  ECX:0000004D  EDX:002C307D\r\n",
                "CPUID_CACHE_INFO (Leaf 00000002)\r\n"),
            "bare LF inside a line": planted("Signature = GenuineIntel", "Signature = Genuine\nIntel"),
            "escape byte in the brand string": planted("Intel Core", "Intel\x1b[2JCore"),
            "descriptor with an unknown category": planted("  Prefetch 64-Byte", "  Prefetc  64-Byte"),
            "line that is no report line": planted("  Not Supported", "  Not supported"),
            "family line in lower case": planted("Model = 5E", "Model = 5e"),
            "missing final CR LF": GOOD[:-2],
            "blank line": planted("  Not Supported\r\n", "  Not Supported\r\n\r\n"),
            "header name the catalogue does not know": planted("CPUID_CACHE_INFO (", "CPUID_CACHE_INFOS ("),
            "header of another leaf's name": planted("CPUID_CACHE_INFO (Leaf 00000002)",
                                                     "CPUID_CACHE_INFO (Leaf 00000003)"),
            "header without its sub-leaf": planted("(Leaf 00000004, Sub-Leaf 00000001)", "(Leaf 00000004)"),
        }
        for name, report in cases.items():
            with self.subTest(name):
                self.assertNotEqual(firmware_check.check_report(report, HEADERS), [], name)

    def test_serial_number_header_may_stand_alone(self):
        report = planted("CPUID_SERIAL_NUMBER (Leaf 00000003)\r\n  Not Supported\r\n",
                         "CPUID_SERIAL_NUMBER (Leaf 00000003)\r\n")
        self.assertEqual(firmware_check.check_report(report, HEADERS), [])

    def test_expectations(self):
        self.assertEqual(firmware_check.check_expectations(
            GOOD, ["  Signature = GenuineIntel"], ["MaximumLeaf=7", "SteppingId=3"]), [])
        self.assertNotEqual(firmware_check.check_expectations(GOOD, ["  Signature = AuthenticAMD"], []), [])
        self.assertNotEqual(firmware_check.check_expectations(GOOD, [], ["MaximumLeaf=17"]), [])
        self.assertNotEqual(firmware_check.check_expectations(GOOD, [], ["NoSuchField=0"]), [])


# GOOD with -l: leaf 0x01 flags a hypervisor, whose leaf ends the report.
HYPERVISOR = (
    "CPUID_HYPERVISOR_SIGNATURE (Leaf 40000000)\r\n"
    "  EAX:40000001  EBX:54474354  ECX:43544743  EDX:47435447\r\n"
    "  Eax                              max_hyp_leaf: 40000001\r\n"
).encode()
WITH_LEAVES = GOOD + HYPERVISOR


class FurtherLeavesTest(unittest.TestCase):
    def test_further_leaves_after_the_report_pass(self):
        self.assertEqual(firmware_check.check_report(WITH_LEAVES, HEADERS), [])
        self.assertEqual(firmware_check.further_part(WITH_LEAVES, HEADERS), (GOOD, HYPERVISOR))
        self.assertEqual(firmware_check.further_part(GOOD, HEADERS), (GOOD, b""))

    def test_planted_faults_are_found(self):
        brand = b"Brand String = Intel Core Processor (Skylake)\r\n"
        cases = {
            "hypervisor leaf without the hypervisor flag": WITH_LEAVES.replace(
                b"ECX:80000000  EDX:0383FBFD", b"ECX:00000000  EDX:0383FBFD"),
            "further leaf inside the walk": GOOD.replace(
                b"CPUID_EXTENDED_FUNCTION (", HYPERVISOR + b"CPUID_EXTENDED_FUNCTION ("),
            "walk's leaf after a further leaf": WITH_LEAVES.replace(brand, b"") + GOOD[GOOD.index(
                b"CPUID_BRAND_STRING3"):],
            "further leaf with all registers 0": WITH_LEAVES.replace(
                b"EAX:40000001  EBX:54474354  ECX:43544743  EDX:47435447",
                b"EAX:00000000  EBX:00000000  ECX:00000000  EDX:00000000"),
        }
        for name, report in cases.items():
            with self.subTest(name):
                self.assertNotEqual(firmware_check.check_report(report, HEADERS), [], name)

    def test_unstable_leaves_are_left_out_of_comparisons(self):
        lbr = (b"CPUID_LAST_BRANCH_RECORDS (Leaf 0000001C)\r\n"
               b"  EAX:0E608F45  EBX:00000000  ECX:0E608F58  EDX:00000000\r\n")
        self.assertEqual(firmware_check.without_unstable_leaves(lbr + HYPERVISOR), HYPERVISOR)


class SavedFileTest(unittest.TestCase):
    def test_saved_file_must_be_the_console_report_in_ucs2(self):
        ucs2 = b"\xff\xfe" + GOOD.decode("latin-1").encode("utf-16-le")
        self.assertEqual(firmware_check.check_saved_file(ucs2, GOOD, None, None), [])
        self.assertNotEqual(firmware_check.check_saved_file(ucs2[2:], GOOD, None, None), [])
        self.assertNotEqual(firmware_check.check_saved_file(b"\xff\xfe" + GOOD, GOOD, None, None), [])
        changed = b"\xff\xfe" + GOOD.replace(b"Skylake", b"Skylaky").decode("latin-1").encode("utf-16-le")
        self.assertNotEqual(firmware_check.check_saved_file(changed, GOOD, None, None), [])


class SectionTest(unittest.TestCase):
    SECTION = (b"Logical processors: 2 (1 kind)\r\n"
               b"Kind 1: 2 logical processors: 0-1\r\n"
               b"  APIC IDs: 0-1\r\n")
    LINES = ["Logical processors: 2 (1 kind)", "Kind 1: 2 logical processors: 0-1", "  APIC IDs: 0-1"]

    def test_the_section_is_cut_from_the_report(self):
        self.assertEqual(firmware_check.split_section(GOOD + self.SECTION), (GOOD, self.SECTION))
        self.assertEqual(firmware_check.split_section(GOOD), (GOOD, None))

    def test_good_section_passes(self):
        self.assertEqual(firmware_check.check_section(self.SECTION, self.LINES), [])

    def test_missing_changed_or_overlong_sections_fail(self):
        self.assertNotEqual(firmware_check.check_section(None, self.LINES), [])
        changed = self.SECTION.replace(b"0-1\r\n", b"0-2\r\n")
        self.assertNotEqual(firmware_check.check_section(changed, self.LINES), [])
        self.assertNotEqual(firmware_check.check_section(self.SECTION + b"  " + b"9" * 320 + b"\r\n", []), [])
        self.assertNotEqual(firmware_check.check_section(self.SECTION + b"Kind\x1b\r\n", []), [])


class MachineStateTest(unittest.TestCase):
    MACHINE = (b"Machine state\r\n"
               b"  Microcode revision: 000000F0\r\n"
               b"  IA32_APIC_BASE (MSR 0000001B): 00000000FEE00900\r\n"
               b"                                            BSP: 1\r\n"
               b"  IA32_FEATURE_CONTROL (MSR 0000003A): not readable\r\n")

    def test_the_machine_state_is_cut_from_between_report_and_section(self):
        output = GOOD + self.MACHINE + SectionTest.SECTION
        self.assertEqual(firmware_check.split_machine(output), (GOOD + SectionTest.SECTION, self.MACHINE))
        self.assertEqual(firmware_check.split_machine(GOOD + self.MACHINE), (GOOD, self.MACHINE))
        self.assertEqual(firmware_check.split_section(output), (GOOD, SectionTest.SECTION))
        self.assertEqual(firmware_check.split_machine(GOOD), (GOOD, None))

    UNREACHABLE = (b"Machine state\r\n"
                   b"  Microcode revision: not readable\r\n"
                   b"  MSRs: not readable (no #GP guard: EFI_NOT_FOUND)\r\n")

    def test_good_machine_state_passes(self):
        self.assertEqual(firmware_check.check_machine(self.MACHINE, ["  Microcode revision: 000000F0"]), [])
        self.assertEqual(firmware_check.check_machine(self.UNREACHABLE, ["  Microcode revision: not readable"]), [])

    def test_planted_faults_are_found(self):
        self.assertNotEqual(firmware_check.check_machine(None, []), [])
        self.assertNotEqual(firmware_check.check_machine(self.MACHINE, ["  Microcode revision: 000000F1"]), [])
        for fault in (b"  Microcode revision: F0\r\n", b"  IA32_APIC_BASE (MSR 1B): 00000000FEE00900\r\n",
                      b"  IA32_APIC_BASE (MSR 0000001B): FEE00900\r\n"):
            planted = self.MACHINE.replace(self.MACHINE.split(b"\r\n")[1 if b"revision" in fault else 2] + b"\r\n",
                                           fault)
            self.assertNotEqual(firmware_check.check_machine(planted, []), [], fault)
        # The line that stands for every MSR stands alone, and only after the revision.
        unreachable = self.UNREACHABLE.split(b"\r\n")[2] + b"\r\n"
        for planted in (self.UNREACHABLE + self.MACHINE.split(b"\r\n")[2] + b"\r\n", self.MACHINE + unreachable,
                        self.UNREACHABLE.replace(b"EFI_NOT_FOUND)", b"EFI_NOT_FOUND\tx)")):
            self.assertNotEqual(firmware_check.check_machine(planted, []), [], planted)
        # A field line after a refused MSR belongs to none.
        self.assertNotEqual(firmware_check.check_machine(self.MACHINE + self.MACHINE.split(b"\r\n")[3] + b"\r\n",
                                                         []), [])


class FindReportTest(unittest.TestCase):
    def test_boot_manager_report_ends_where_the_boot_manager_speaks(self):
        serial = (b'BdsDxe: starting Boot0002 "UEFI QEMU HARDDISK QM00001 " from PciRoot(0x0)\r\n'
                  + GOOD + b'BdsDxe: loading Boot0000 "UiApp" from Fv(...)\r\n\x1b[2J')
        report, status, done = qemu_boot.find_report(qemu_boot.strip_escapes(serial), "boot-manager")
        self.assertTrue(done)
        self.assertEqual(report, GOOD)

    def test_boot_manager_report_is_not_done_before_the_boot_manager_speaks(self):
        self.assertFalse(qemu_boot.find_report(b"BdsDxe: starting Boot0002\r\n" + GOOD, "boot-manager")[2])

    def test_shell_report_ends_at_the_marker_with_the_status(self):
        serial = (b"Press ESC in 5 seconds to skip startup.nsh or any other key to continue.\r\n"
                  + GOOD + qemu_boot.END_MARKER + b" 0x0\r\nReset with <null string> (0 bytes)")
        report, status, done = qemu_boot.find_report(serial, "shell")
        self.assertTrue(done)
        self.assertEqual((report, status), (GOOD, "0x0"))

    def test_u_boot_bootefi_report_ends_at_the_marker_line_not_at_its_echo(self):
        typed = b"=> bootefi ${kernel_addr_r}; echo " + qemu_boot.END_MARKER + b"\r\n"
        serial = typed + b"Booting /\\tarvik.efi\r\n" + GOOD + qemu_boot.END_MARKER + b"\r\n=> "
        report, status, done = qemu_boot.find_report(serial, "bootefi", "u-boot")
        self.assertTrue(done)
        self.assertEqual((report, status), (GOOD, "0"))
        self.assertFalse(qemu_boot.find_report(typed + GOOD, "bootefi", "u-boot")[2])
        failed = GOOD + b"## Application failed, r = 2\r\n" + qemu_boot.END_MARKER + b"\r\n"
        self.assertEqual(qemu_boot.find_report(failed, "bootefi", "u-boot")[:2], (GOOD, "2"))

    def test_u_boot_disk_report_ends_where_u_boot_says_the_image_returned(self):
        serial = b"Booting /efi\\boot\\bootx64.efi\r\n" + GOOD + b"EFI LOAD FAILED: continuing...\r\nstarting USB"
        self.assertEqual(qemu_boot.find_report(serial, "disk", "u-boot"), (GOOD, None, True))
        self.assertFalse(qemu_boot.find_report(GOOD + b"EFI LOAD FAIL", "disk", "u-boot")[2])

    def test_the_images_output_starts_where_the_firmware_last_spoke(self):
        ignored = b"tarvik: ignored boot arguments: -x\r\n"
        started = b'BdsDxe: starting Boot0009 "tarvik" from \\tarvik.efi\r\n'
        after = b'BdsDxe: loading Boot0000 "UiApp" from Fv(...)\r\n'
        self.assertEqual(qemu_boot.find_output(started + ignored + GOOD + after, "boot-entry"),
                         (ignored + GOOD, None, True))
        # -? prints no banner: its help is the whole output.
        help_text = b"Usage: tarvik.efi [-a]\r\n  -a       all\r\n"
        self.assertEqual(qemu_boot.find_output(started + help_text + after, "boot-entry"), (help_text, None, True))
        refused = b'BdsDxe: failed to start Boot0009 "tarvik" from \\tarvik.efi: Invalid Parameter\r\n'
        output, status, done = qemu_boot.find_output(started + ignored + refused, "boot-entry")
        self.assertEqual((output, qemu_boot.status_name(status.rsplit(": ", 1)[-1])),
                         (ignored, "EFI_INVALID_PARAMETER"))
        # A console cut at the banner (the boot after a reset) starts there,
        # whatever the boot manager starts after it.
        self.assertEqual(qemu_boot.find_output(GOOD + started + after, "boot-manager"), (GOOD, None, True))
        # The firmware's own setup is not the image.
        self.assertFalse(qemu_boot.find_output(b'BdsDxe: starting Boot0000 "UiApp" from Fv\r\nx' + after,
                                               "boot-manager")[2])
        shell = (b"Press ESC in 5 seconds\r\n" + qemu_boot.START_MARKER + b"\r\n" + ignored
                 + qemu_boot.END_MARKER + b" 0x2\r\n")
        self.assertEqual(qemu_boot.find_output(shell, "shell"), (ignored, "0x2", True))
        u_boot = (b"=> bootefi ${kernel_addr_r}; echo " + qemu_boot.END_MARKER + b"\r\nBooting /\\tarvik.efi\r\n"
                  + help_text + qemu_boot.END_MARKER + b"\r\n=> ")
        self.assertEqual(qemu_boot.find_output(u_boot, "bootefi", "u-boot"), (help_text, "0", True))

    def test_status_names_and_the_images_messages(self):
        for said, name in ((None, "EFI_SUCCESS"), ("0x0", "EFI_SUCCESS"), ("0x2", "EFI_INVALID_PARAMETER"),
                           ("14", "EFI_NOT_FOUND"), ("Invalid Parameter", "EFI_INVALID_PARAMETER"),
                           ("Security Violation", "EFI_SECURITY_VIOLATION"),
                           ("EFI_INVALID_PARAMETER", "EFI_INVALID_PARAMETER")):
            self.assertEqual(qemu_boot.status_name(said), name, said)
        self.assertEqual(qemu_boot.split_output(b"tarvik: a\r\nUsage: b\r\ntarvik: c\r\n"),
                         (b"tarvik: a\r\ntarvik: c\r\n", b"Usage: b\r\n"))

    def test_image_arguments_that_a_start_cannot_carry_are_refused(self):
        for args, mode, refused in (('-a "-l', "bootefi", "unbalanced quote"), ('-a"', "shell", "unbalanced quote"),
                                    (" ".join(["-a"] * 15), "bootefi", "15 words"),
                                    ("-a" * 248, "bootefi", "496 characters"),
                                    ("x" * 1601, "boot-entry", "1601 characters")):
            with self.assertRaises(qemu_boot.BootError, msg=args) as caught:
                qemu_boot.check_image_args(args, mode)
            self.assertIn(refused, str(caught.exception))
        for args, mode in ((" ".join(["-a"] * 14), "bootefi"), ('-a "-l -c"', "bootefi"), ("x" * 1600, "boot-entry"),
                           ('-a "x', "boot-entry"), ("-a " * 300, "shell")):
            qemu_boot.check_image_args(args, mode)

    def test_u_boots_extra_carriage_return_is_taken_out(self):
        raw = GOOD.replace(b"\r\n", b"\r\r\n")
        self.assertEqual(qemu_boot.console(b"\x1b[2J" + raw, "u-boot"), GOOD)
        self.assertEqual(qemu_boot.console(raw, "ovmf"), raw)

    def test_escapes_are_stripped(self):
        self.assertEqual(qemu_boot.strip_escapes(b"\x1b[2J\x1b[01;01H\x1b[=3hA\x1b[0m\x1b[30m\x1b[40mB"), b"AB")


class IgnoredLineTest(unittest.TestCase):
    class Result:
        def __init__(self, serial):
            self.serial = serial

    LINE = b"tarvik: ignored boot arguments: root=/dev/sdb3 init=/sbin/init\r\n"

    def problems(self, serial, want):
        return firmware_check.check_ignored_line(self.Result(serial), want)

    def test_one_line_right_before_the_banner(self):
        self.assertEqual(self.problems(self.LINE + GOOD, "root=/dev/sdb3 init=/sbin/init"), [])
        self.assertEqual(self.problems(self.LINE + GOOD, ""), [])
        self.assertNotEqual(self.problems(self.LINE + GOOD, "init=/sbin/init"), [])
        self.assertNotEqual(self.problems(GOOD, ""), [])
        self.assertNotEqual(self.problems(self.LINE + self.LINE + GOOD, ""), [])
        self.assertNotEqual(self.problems(self.LINE + b"Booting\r\n" + GOOD, ""), [])

    def test_no_line_where_none_belongs(self):
        self.assertEqual(self.problems(GOOD, None), [])
        self.assertNotEqual(self.problems(self.LINE + GOOD, None), [])


if __name__ == "__main__":
    unittest.main()
