#!/usr/bin/python3
"""scripts/run.sh as a newcomer runs it.

RefusalTest (no QEMU boot, no build): what QEMU would refuse, and a model
without long mode for X64, are refused before anything is built, with QEMU's
own words first; bad command lines are refused with a usage message; and a
boot that QEMU refuses all the same is reported in QEMU's words.
BootTest (boots on OVMF and U-Boot): run.sh on the build, from the boot
manager, the shell (with a topology) and the disk image as a USB stick; the
report on standard output, the whole QEMU command line on standard error,
and that command line, repeated by hand, boots the same report; the stick's
saved report copied out next to the console's; U-Boot prints OVMF's report;
the image's options after -- reach it from the shell and through a boot
entry; the features TCG dropped named on one line; a second run.sh at the
same time waits for the first; --collect sends the report to nginx on
127.0.0.1, into the folder given, which the Linux tool reads, and stops
nginx.

  run_test.py --source-dir DIR --build-dir DIR [RefusalTest|BootTest]
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, os.path.join(HERE, "..", "firmware"))
import firmware_check  # noqa: E402
import qemu_boot  # noqa: E402
import script_test_support  # noqa: E402

ARGS = None


def run_sh(*argv, build_dir, timeout=600):
    done = subprocess.run(["bash", os.path.join(ARGS.source_dir, "scripts", "run.sh"), *argv],
                          env=dict(os.environ, TARVIK_BUILD_DIR=build_dir), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    return done.returncode, done.stdout, done.stderr.decode(errors="replace")


class RefusalTest(unittest.TestCase):
    def test_refused_before_the_build(self):
        cases = [
            # argv, what standard error must say (in this order)
            (["X64", "pentium3"], ["-cpu pentium3 has no long mode", "scripts/run.sh IA32 pentium3"]),
            (["--cpu", "qemu32"], ["-cpu qemu32 has no long mode"]),
            (["--cpu", "max,-lm"], ["-cpu max,-lm has no long mode"]),
            (["--cpu", "max,no-such-property=on"],
             ["QEMU refuses -cpu max,no-such-property=on", "Property 'max-x86_64-cpu.no-such-property' not found"]),
            (["IA32", "Skylake-Client,level=many"], ["QEMU refuses", "Parameter 'level' expects"]),
            (["no-such-model"], ["QEMU refuses -cpu no-such-model", "unable to find CPU model 'no-such-model'",
                                 "-cpu help lists the models"]),
            (["--smp", "sockets=2,cores=3,threads=2,maxcpus=3"],
             ["QEMU refuses -cpu max -smp", "Invalid CPU topology"]),
            (["--shell", "--stick"], ["--shell and --stick exclude each other"]),
            (["--smp"], ["--smp needs a value", "usage: scripts/run.sh"]),
            (["--arch", "ARM"], ["architecture must be X64 or IA32, not ARM"]),
            (["--frobnicate"], ["unknown option --frobnicate"]),
            (["X64", "max", "extra"], ["unexpected argument extra"]),
            (["--firmware", "u-boot", "--shell"], ["U-Boot has no UEFI shell"]),
            (["--firmware", "coreboot"], ["firmware must be ovmf or u-boot, not coreboot"]),
            (["--stick", "--", "-a"], ["no image options with --stick"]),
            (["--collect"], ["--collect needs a value"]),
            (["--collect", "reports", "--stick"], ["--collect needs OVMF"]),
            (["--collect", "reports", "--firmware", "u-boot"], ["--collect needs OVMF"]),
            # What U-Boot's setenv and the shell's command line cannot carry
            # is refused, not dropped or left waiting for the closing quote.
            (["--firmware", "u-boot", "--", "-a", '"-l'], ["unbalanced quote", "U-Boot's setenv"]),
            (["--shell", "--", '-a"'], ["unbalanced quote", "the shell's command line"]),
            (["--firmware", "u-boot", "--"] + ["-a"] * 15, ["15 words", "U-Boot's setenv bootargs takes at most 14"]),
        ]
        work = tempfile.mkdtemp(prefix="tarvik-run-test-")
        try:
            build = os.path.join(work, "build")
            for argv, said in cases:
                with self.subTest(argv=argv):
                    status, out, err = run_sh(*argv, build_dir=build)
                    self.assertEqual(status, 2, err)
                    self.assertEqual(out, b"")
                    at = 0
                    for text in said:
                        found = err.find(text, at)
                        self.assertGreaterEqual(found, 0, "%r not (in order) in:\n%s" % (text, err))
                        at = found + len(text)
                    self.assertNotIn("printed nothing", err)
                    self.assertFalse(os.path.exists(build), "run.sh built before refusing")
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def test_a_boot_that_qemu_refuses_says_so_first(self):
        """The harness itself, past run.sh's checks: QEMU's words, not the
        silence of a firmware that never ran."""
        logs = tempfile.mkdtemp(prefix="tarvik-run-test-")
        try:
            with self.assertRaises(qemu_boot.BootError) as refused:
                qemu_boot.boot("X64", "boot-manager", cpu="max,no-such-property=on", timeout=60, log_dir=logs,
                               efi=os.path.join(ARGS.build_dir, "X64", "tarvik.efi"))
        finally:
            shutil.rmtree(logs, ignore_errors=True)
        message = str(refused.exception)
        self.assertTrue(message.startswith("QEMU refused to start (exit status 1): "), message)
        self.assertIn("Property 'max-x86_64-cpu.no-such-property' not found", message)
        self.assertNotIn("printed nothing", message)


class BootTest(unittest.TestCase):
    def boot(self, *argv):
        status, out, err = run_sh(*argv, build_dir=ARGS.build_dir)
        return self.check_run(status, out, err)

    def check_run(self, status, out, err):
        self.assertEqual(status, 0, err)
        self.assertTrue(out.startswith(b"UEFI TARVIK Version "), out[:200])
        self.assertTrue(out.endswith(b"\r\n"))
        self.assertClosingLine(err, "%d lines, EFI_SUCCESS" % out.count(b"\n"))
        run_dir = os.path.join(ARGS.build_dir, "run")
        with open(os.path.join(run_dir, "report.txt"), "rb") as f:
            self.assertEqual(f.read(), out)
        lines = err.splitlines()
        self.assertIn("QEMU command line:", lines, err)
        command = shlex.split(lines[lines.index("QEMU command line:") + 1])
        self.assertEqual(command[0], "qemu-system-x86_64")
        return out, command

    def assertClosingLine(self, err, ending):
        """run.sh's last line on standard error: what ran and how it ended."""
        last = err.splitlines()[-1] if err.strip() else ""
        self.assertRegex(last, r"^run\.sh: (X64|IA32) on (OVMF|U-Boot), \S+: ", err)
        self.assertTrue(last.endswith(ending), "%r does not end with %r" % (last, ending))

    def test_what_the_image_says_before_or_instead_of_its_report_reaches_the_user(self):
        tool = os.path.join(ARGS.build_dir, "host", "tarvik")
        image_help = subprocess.run([tool, "--image-help"], stdout=subprocess.PIPE, check=True).stdout
        usage = image_help.decode().splitlines()[0]
        # From the shell an unknown argument is refused: the image's words
        # on standard error, its status, and no blame on the firmware.
        status, out, err = run_sh("--shell", "--", "-x", build_dir=ARGS.build_dir)
        self.assertEqual((status, out), (2, b""), err)
        self.assertIn('\ntarvik: unknown argument "-x". %s\n' % usage, err)
        self.assertNotIn("no banner", err)
        self.assertClosingLine(err, "no report, tarvik.efi returned EFI_INVALID_PARAMETER")
        # From a boot entry the word is ignored, and the line that says so
        # is shown; the report follows on standard output.
        status, out, err = run_sh("--", "-x", "-l", build_dir=ARGS.build_dir)
        self.check_run(status, out, err)
        self.assertIn("\ntarvik: ignored boot arguments: -x\n", err)
        self.assertIn(b"\r\nCPUID_HYPERVISOR_SIGNATURE (Leaf 40000000)\r\n", out)
        # -? from a boot entry: the image's usage and help on standard output.
        status, out, err = run_sh("--", "-?", build_dir=ARGS.build_dir)
        self.assertEqual(status, 0, err)
        self.assertEqual(out, image_help.replace(b"\n", b"\r\n"))
        self.assertClosingLine(err, "%d lines of help, no report, EFI_SUCCESS" % image_help.count(b"\n"))

    def test_shell_answers_the_help_option_from_the_manual_beside_the_image(self):
        tool = os.path.join(ARGS.build_dir, "host", "tarvik")
        image_help = subprocess.run([tool, "--image-help"], stdout=subprocess.PIPE, check=True).stdout.decode()
        status, out, err = run_sh("--shell", "--", "-?", build_dir=ARGS.build_dir)
        self.assertEqual(status, 0, err)
        text = out.decode("latin-1")
        self.assertTrue(text.startswith("tarvik - "), text)
        self.assertIn("\r\n" + image_help.replace("\n", "\r\n"), text)
        self.assertClosingLine(err, "lines of help, no report, EFI_SUCCESS")

    def test_shell_with_a_topology_and_its_command_line_by_hand(self):
        out, command = self.boot("--shell", "--smp", "4,sockets=1,cores=2,threads=2", "Icelake-Server")
        self.assertEqual(command[command.index("-smp") + 1], "4,sockets=1,cores=2,threads=2")
        self.assertEqual(command[command.index("-cpu") + 1], "Icelake-Server")
        text = out.decode("latin-1")
        self.assertIn("CPUID_EXTENDED_TOPOLOGY (Leaf 0000000B, Sub-Leaf 00000001)", text)
        self.assertIn("  Ebx MaximumAddressableIdsForLogicalProcessors: 4\r\n", text)
        # From the shell the run powers itself off: repeated by hand, on the
        # disk and variable store run.sh kept, it prints the same report.
        by_hand = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, timeout=150)
        self.assertIn(out, qemu_boot.strip_escapes(by_hand.stdout))

    def test_stick_copies_the_saved_report_out(self):
        # OVMF boots it as a USB stick, U-Boot's distro boot as an IDE disk.
        for firmware, attached in (("ovmf", "usb-storage,drive=stick,removable=on"), ("u-boot", "if=ide,")):
            with self.subTest(firmware=firmware):
                out, command = self.boot("--stick", "--firmware", firmware, "Skylake-Client")
                self.assertIn(attached, " ".join(command))
                stick = os.path.join(ARGS.build_dir, "stick")
                with open(os.path.join(stick, "console.txt"), "rb") as f:
                    self.assertEqual(f.read(), out)
                saved = sorted(n for n in os.listdir(stick) if n != "console.txt")
                self.assertEqual(len(saved), 1, saved)
                # The saved file is what the shell writes for tarvik.efi > file
                # (the console's text in UCS-2), then its Raw answers, and the
                # Linux tool reads it back to the console's report.
                path = os.path.join(stick, saved[0])
                with open(path, "rb") as f:
                    self.assertEqual(firmware_check.check_saved_file(
                        f.read(), out, os.path.join(ARGS.build_dir, "host", "tarvik"), path, raw_answers=True), [])

    def test_u_boot_prints_what_ovmf_prints_and_the_dropped_features_are_named(self):
        ovmf, _ = self.boot("Skylake-Client")
        status, out, err = run_sh("--firmware", "u-boot", "Skylake-Client", build_dir=ARGS.build_dir)
        u_boot, command = self.check_run(status, out, err)
        self.assertIn("/usr/lib/u-boot/qemu-x86_64/u-boot.rom", command)
        self.assertEqual(u_boot, ovmf)
        # Skylake-Client asks for x2APIC, PCID, RDSEED, HLE and RTM, which TCG
        # cannot give: one line names what the report shows clear.
        named = [line for line in err.splitlines() if "dropped" in line]
        self.assertEqual(len(named), 1, err)
        for feature in ("CPUID.01H:ECX.x2apic", "CPUID.01H:ECX.pcid", "CPUID.07H:EBX.rdseed", "CPUID.07H:EBX.hle",
                        "CPUID.07H:EBX.rtm"):
            self.assertIn(feature, named[0])
        self.assertIn("  Ecx                                    x2APIC: 0\r\n", out.decode("latin-1"))

    def test_image_options_reach_it_from_the_shell_and_through_a_boot_entry(self):
        shell, _ = self.boot("--shell", "--", "-a", "-l")
        entry, command = self.boot("--", "-a", "-l")
        text = entry.decode("latin-1")
        self.assertIn("\r\nCPUID_HYPERVISOR_SIGNATURE (Leaf 40000000)\r\n", text)
        self.assertIn("\r\nLogical processors: 1 (1 kind)\r\n", text)
        self.assertEqual(entry, shell)
        # The boot entry is in the variable store kept for the command line.
        with open(os.path.join(ARGS.build_dir, "run", "vars.fd"), "rb") as f:
            self.assertIn("-a -l".encode("utf-16-le"), f.read())
        self.assertIn("unit=1,file=" + os.path.join(ARGS.build_dir, "run", "vars.fd"), " ".join(command))

    def test_a_second_run_at_the_same_time_waits_for_the_first(self):
        def start(*argv):
            return subprocess.Popen(["bash", os.path.join(ARGS.source_dir, "scripts", "run.sh"), *argv],
                                    env=dict(os.environ, TARVIK_BUILD_DIR=ARGS.build_dir), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = start("--firmware", "u-boot", "--", "-a")
        time.sleep(1)
        second = start("--firmware", "u-boot", "IA32")
        outs = [p.communicate(timeout=300) for p in (first, second)]
        for proc, (out, err) in zip((first, second), outs):
            self.assertEqual(proc.returncode, 0, err.decode(errors="replace"))
        self.assertIn(b"\r\nLogical processors: 1 (1 kind)\r\n", outs[0][0])
        self.assertNotIn(b"\r\nLogical processors:", outs[1][0])
        self.assertIn(b"another run.sh is building or booting", outs[1][1])
        self.assertIn(b"booting IA32 on U-Boot", outs[1][1])
        with open(os.path.join(ARGS.build_dir, "run", "report.txt"), "rb") as f:
            self.assertEqual(f.read(), outs[1][0], "build/run/ holds the last run's files")

    def test_collect_puts_the_report_into_the_folder_and_stops_nginx(self):
        reports = tempfile.mkdtemp(prefix="tarvik-collect-test-")
        try:
            out, command = self.boot("--collect", reports, "--", "-a", "-c", "-l", "-m")
            netdev = command[command.index("-netdev") + 1]
            self.assertIn("restrict=on", netdev)
            self.assertIn("guestfwd=tcp:10.0.2.100:80-cmd:", netdev)
            last = out.rstrip(b"\r\n").rsplit(b"\r\n", 1)[1].decode()
            self.assertTrue(last.startswith("Report sent: http://10.0.2.100/reports/"), last)
            files = os.listdir(reports)
            self.assertEqual(len(files), 1, files)
            self.assertIn(files[0], last)
            tool = subprocess.run([os.path.join(ARGS.build_dir, "host", "tarvik"), "--check", "--all",
                                   os.path.join(reports, files[0])], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            self.assertIn(tool.returncode, (0, 1), tool.stderr)
            self.assertIn(b"Check: ", tool.stdout)
            # nginx was stopped: it removes its pid file as it ends, and no
            # process of that id is left if the file stayed.
            pid_file = os.path.join(ARGS.build_dir, "run", "nginx", "nginx.pid")
            if os.path.exists(pid_file):
                with open(pid_file) as f:
                    with self.assertRaises(ProcessLookupError):
                        os.kill(int(f.read()), 0)
            self.assertTrue(os.path.isfile(os.path.join(ARGS.build_dir, "run", "nginx", "nginx.conf")))
        finally:
            shutil.rmtree(reports)

    def test_ia32_model_from_the_boot_manager(self):
        out, command = self.boot("IA32", "pentium3")
        self.assertIn("OVMF32_CODE_4M.secboot.fd", " ".join(command))
        self.assertIn(b"  Family = 6  Model = 7  Stepping = 3\r\n", out)


if __name__ == "__main__":
    script_test_support.main(sys.modules[__name__])
