#!/usr/bin/python3
"""packaging/grub/20_tarvik as update-grub runs it, with GRUB's own
grub-mkconfig_lib and stand-ins for grub-probe and grub-mkrelpath: the
entries for both images, for one of them alone (each architecture's branch
names its own image or says it has none), paths with a space and a quote,
an empty image skipped with a warning, a device GRUB cannot reach (no
entry, the error on stderr, status 0), and each image found named on
stderr.

  grub_script_test.py --source-dir DIR --build-dir DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import script_test_support as support  # noqa: E402

ARGS = None
LIB = "/usr/share/grub/grub-mkconfig_lib"

# grub-probe as it answers for a /boot on an ext4 file system of its own;
# FAIL_TARGET names the target it fails for, as grub-probe fails where it
# cannot read the device or its file system.
GRUB_PROBE = r"""#!/bin/sh
for a; do case $a in --target=*) t=${a#--target=};; esac; done
case " $FAIL_TARGET " in *" $t "*)
  echo "grub-probe: error: failed to get canonical path of \`/dev/mapper/boot'." >&2; exit 1;;
esac
case $t in device) echo /dev/sdz2;; fs) echo ext2;; fs_uuid) echo 0123-UUID;; esac
"""
# grub-mkrelpath: the path below the stand-in for the device's root.
GRUB_MKRELPATH = '#!/bin/sh\necho "${1#"$TARVIK_TEST_ROOT"}"\n'


class GrubScriptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(LIB):
            raise unittest.SkipTest(LIB + " is missing (grub-common; scripts/install-deps.sh installs it)")
        cls.script = os.path.join(ARGS.source_dir, "packaging", "grub", "20_tarvik")

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="tarvik-grub-script-test-")
        self.fake = os.path.join(self.scratch, "fake")
        os.makedirs(self.fake)
        for name, text in (("grub-probe", GRUB_PROBE), ("grub-mkrelpath", GRUB_MKRELPATH)):
            with open(os.path.join(self.fake, name), "w") as f:
                f.write(text)
            os.chmod(os.path.join(self.fake, name), 0o755)

    def tearDown(self):
        shutil.rmtree(self.scratch)

    def boot(self, folder, images):
        """A stand-in for /boot at folder (below the device's root) holding
        images: {name: bytes}."""
        path = os.path.join(self.scratch, "root", folder)
        os.makedirs(path)
        for name, data in images.items():
            with open(os.path.join(path, name), "wb") as f:
                f.write(data)
        return path

    def run_script(self, boot, fail_target=""):
        env = dict(os.environ, TARVIK_BOOT_DIR=boot, TARVIK_TEST_ROOT=os.path.join(self.scratch, "root"),
                   FAIL_TARGET=fail_target, grub_probe=os.path.join(self.fake, "grub-probe"),
                   grub_mkrelpath=os.path.join(self.fake, "grub-mkrelpath"))
        return subprocess.run([self.script], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    @staticmethod
    def branches(cfg):
        """Each entry's (IA32 line, X64 line) of its architecture test."""
        return re.findall(r'\tif \[ "\$grub_cpu" = i386 \]; then\n\t\t(.*)\n\telse\n\t\t(.*)\n\tfi\n', cfg)

    def test_which_images_are_there_decides_each_branch(self):
        x64 = {"tarvik-x64.efi": b"MZ x64"}
        ia32 = {"tarvik-ia32.efi": b"MZ ia32"}
        no_ia32 = "echo 'tarvik: no IA32 image in /boot'"
        no_x64 = "echo 'tarvik: no X64 image in /boot'"
        cases = [
            ("both", dict(x64, **ia32), "chainloader '/boot/tarvik-ia32.efi'", "chainloader '/boot/tarvik-x64.efi'",
             ["tarvik-x64.efi", "tarvik-ia32.efi"]),
            ("X64 only", x64, no_ia32, "chainloader '/boot/tarvik-x64.efi'", ["tarvik-x64.efi"]),
            ("IA32 only", ia32, "chainloader '/boot/tarvik-ia32.efi'", no_x64, ["tarvik-ia32.efi"]),
        ]
        for name, images, ia32_line, x64_line, found in cases:
            with self.subTest(name):
                shutil.rmtree(os.path.join(self.scratch, "root"), ignore_errors=True)
                boot = self.boot("boot", images)
                done = self.run_script(boot)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(re.findall(r"^menuentry '([^']*)'", done.stdout, re.M),
                                 ["tarvik: CPUID report", "tarvik: CPUID report, all processors and leaves"])
                self.assertEqual(done.stdout.count("\tsearch --no-floppy --fs-uuid --set=root 0123-UUID\n"), 2)
                suffix = [" -w", " -w -a -l"]
                want = [(ia32_line + (s if ia32_line.startswith("chainloader") else ""),
                         x64_line + (s if x64_line.startswith("chainloader") else "")) for s in suffix]
                self.assertEqual(self.branches(done.stdout), want, done.stdout)
                self.assertEqual(done.stderr, "".join(
                    "Found tarvik image: %s\n" % os.path.join(boot, f) for f in found))

    def test_every_path_is_quoted_for_grub(self):
        cases = [
            ("my boot", "'/my boot/tarvik-x64.efi'"),
            ("it's here", "'/it'\\''s here/tarvik-x64.efi'"),
            ("a$b", "'/a$b/tarvik-x64.efi'"),
        ]
        for folder, quoted in cases:
            with self.subTest(folder):
                boot = self.boot(folder, {"tarvik-x64.efi": b"MZ", "tarvik-ia32.efi": b"MZ"})
                done = self.run_script(boot)
                self.assertEqual(done.returncode, 0, done.stderr)
                lines = re.findall(r"chainloader (.*)", done.stdout)
                self.assertEqual(lines, [quoted.replace("x64", "ia32") + " -w", quoted + " -w",
                                         quoted.replace("x64", "ia32") + " -w -a -l", quoted + " -w -a -l"])
                self.assertIn("Found tarvik image: %s\n" % os.path.join(boot, "tarvik-x64.efi"), done.stderr)

    def test_an_empty_image_is_skipped_with_a_warning(self):
        cases = [
            ("one empty", {"tarvik-x64.efi": b"", "tarvik-ia32.efi": b"MZ"}, True),
            ("both empty", {"tarvik-x64.efi": b"", "tarvik-ia32.efi": b""}, False),
        ]
        for name, images, entries in cases:
            with self.subTest(name):
                boot = self.boot(name, images)
                done = self.run_script(boot)
                self.assertEqual(done.returncode, 0, done.stderr)
                empty = os.path.join(boot, "tarvik-x64.efi")
                self.assertIn("Warning: tarvik image %s is empty: no menu entry for it.\n" % empty, done.stderr)
                self.assertNotIn("Found tarvik image: " + empty, done.stderr)
                if entries:
                    self.assertEqual([x64 for _, x64 in self.branches(done.stdout)],
                                     ["echo 'tarvik: no X64 image in /boot'"] * 2)
                    self.assertNotIn("tarvik-x64.efi", done.stdout)
                else:
                    self.assertEqual(done.stdout, "")

    def test_a_device_grub_cannot_reach_gives_no_entry_and_says_why(self):
        for target in ("device", "fs", "fs_uuid", "device fs_uuid"):
            with self.subTest(target):
                boot = self.boot(target, {"tarvik-x64.efi": b"MZ", "tarvik-ia32.efi": b"MZ"})
                done = self.run_script(boot, fail_target=target)
                self.assertEqual((done.returncode, done.stdout), (0, ""), done.stderr)
                self.assertIn("grub-probe: error: ", done.stderr)
                self.assertTrue(done.stderr.endswith(
                    "tarvik: GRUB cannot reach %s: no menu entry.\n" % os.path.join(boot, "tarvik-x64.efi")),
                    done.stderr)

    def test_no_image_no_entry_and_nothing_said(self):
        boot = self.boot("none", {"tarvik-x64.efi.dpkg-new": b"MZ"})
        done = self.run_script(boot)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, "", ""))


if __name__ == "__main__":
    support.main(sys.modules[__name__])
