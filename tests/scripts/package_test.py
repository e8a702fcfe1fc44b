#!/usr/bin/python3
"""The Debian package as scripts/package.sh builds it, extracted with dpkg -x
into a scratch folder (never installed): its files and their modes, the
images byte for byte the build's, the control data, the tool it holds
running, the man page rendering without a warning, the completion
completing options, the GRUB script's entries, and lintian's verdict.

  package_test.py --source-dir DIR --build-dir DIR
"""

import fnmatch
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
SKYLAKE = "GenuineIntel00406E3_Skylake_CPUID.txt"

# Every file of the package: its mode, and the build's file it must equal
# (None: made by package.sh).
FILES = {
    "usr/bin/tarvik": (0o755, None),
    "boot/tarvik-x64.efi": (0o644, "X64/tarvik.efi"),
    "boot/tarvik-ia32.efi": (0o644, "IA32/tarvik.efi"),
    "boot/tarvik-x64.man": (0o644, "X64/tarvik.man"),
    "boot/tarvik-ia32.man": (0o644, "IA32/tarvik.man"),
    "usr/lib/tarvik/X64/tarvik-stick.efi": (0o644, "X64/tarvik-stick.efi"),
    "usr/lib/tarvik/IA32/tarvik-stick.efi": (0o644, "IA32/tarvik-stick.efi"),
    "usr/lib/tarvik/tarvik.img": (0o644, "tarvik.img"),
    "etc/grub.d/20_tarvik": (0o755, None),
    "usr/share/man/man1/tarvik.1.gz": (0o644, None),
    "usr/share/bash-completion/completions/tarvik": (0o644, None),
    "usr/share/lintian/overrides/tarvik": (0o644, None),
    "usr/share/doc/tarvik/copyright": (0o644, None),
    "usr/share/doc/tarvik/changelog.gz": (0o644, None),
    "usr/share/doc/tarvik/README.md": (0o644, None),
    "usr/share/doc/tarvik/examples/nginx-tarvik-reports.conf": (0o644, None),
}


def run(argv, **options):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **options)


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tarvik-package-test-")
        built = run([os.path.join(ARGS.source_dir, "scripts", "package.sh")],
                    env=dict(os.environ, TARVIK_BUILD_DIR=ARGS.build_dir, TARVIK_PACKAGE_DIR=cls.scratch))
        if built.returncode != 0:
            shutil.rmtree(cls.scratch)
            raise AssertionError("package.sh failed:\n" + built.stdout + built.stderr)
        debs = [n for n in os.listdir(cls.scratch) if n.endswith(".deb")]
        assert len(debs) == 1, debs
        cls.deb = os.path.join(cls.scratch, debs[0])
        cls.root = os.path.join(cls.scratch, "root")
        subprocess.run(["dpkg", "-x", cls.deb, cls.root], check=True)
        cls.version = run([os.path.join(ARGS.build_dir, "host", "tarvik"), "--version"]).stdout.split()[1]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch)

    def field(self, name):
        return run(["dpkg-deb", "--field", self.deb, name]).stdout.strip()

    def test_name_version_and_dependencies(self):
        self.assertEqual(os.path.basename(self.deb), "tarvik_%s_amd64.deb" % self.version)
        self.assertEqual(self.field("Version"), self.version)
        self.assertEqual(self.field("Architecture"), "amd64")
        # The tool is static: nothing at run time.
        self.assertEqual(self.field("Depends"), "")
        self.assertEqual(self.field("Pre-Depends"), "")
        conffiles = run(["sh", "-c", 'dpkg-deb --info "$1" conffiles', "sh", self.deb]).stdout.split()
        self.assertEqual(conffiles, ["/etc/grub.d/20_tarvik"])

    def test_files_their_modes_and_the_builds_bytes(self):
        found = {}
        for folder, _, names in os.walk(self.root):
            for name in names:
                path = os.path.join(folder, name)
                found[os.path.relpath(path, self.root)] = os.stat(path).st_mode & 0o7777
        docs = {os.path.join("usr/share/doc/tarvik", n) for n in os.listdir(os.path.join(ARGS.source_dir, "docs"))
                if n.endswith((".md", ".json"))} if os.path.isdir(os.path.join(ARGS.source_dir, "docs")) else set()
        self.assertEqual(set(found), set(FILES) | docs)
        for path, (mode, source) in FILES.items():
            self.assertEqual(found[path], mode, path)
            if source:
                with open(os.path.join(self.root, path), "rb") as a, \
                        open(os.path.join(ARGS.build_dir, source), "rb") as b:
                    self.assertTrue(a.read() == b.read(), "%s is not the build's %s" % (path, source))
        for path in docs:
            self.assertEqual(found[path], 0o644, path)

    def test_copyright_is_machine_readable_and_names_the_cc0_table(self):
        with open(os.path.join(self.root, "usr/share/doc/tarvik/copyright")) as f:
            text = f.read()
        self.assertTrue(text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        paragraphs = text.split("\n\n")
        table = [p for p in paragraphs if p.startswith("Files: third_party/x86-cpuid-db/cpuid-fields.csv\n")]
        self.assertEqual(len(table), 1)
        self.assertIn("\nLicense: CC0-1.0\n", table[0])
        self.assertTrue(any(p.startswith("License: CC0-1.0\n") for p in paragraphs))
        # Every file of third_party/ (its READMEs aside) is named by a Files
        # paragraph of its own, not only by the catch-all "*".
        patterns = [p.split("\n", 1)[0][len("Files: "):].split() for p in paragraphs if p.startswith("Files: ")]
        patterns = [pattern for line in patterns for pattern in line if pattern != "*"]
        for folder, _, names in os.walk(os.path.join(ARGS.source_dir, "third_party")):
            for name in names:
                if name != "README.md":
                    relative = os.path.relpath(os.path.join(folder, name), ARGS.source_dir)
                    self.assertTrue(any(fnmatch.fnmatchcase(relative, p) for p in patterns),
                                    "the copyright names no Files paragraph for " + relative)

    def test_the_extracted_tool_runs_statically_and_reports_as_the_build_does(self):
        tool = os.path.join(self.root, "usr/bin/tarvik")
        self.assertIn("statically linked", run(["file", "-L", tool]).stdout)
        self.assertNotIn(".debug_info", run(["objdump", "-h", tool]).stdout)
        dump = os.path.join(ARGS.source_dir, "tests", "dumps", SKYLAKE)
        packaged = run([tool, dump])
        built = run([os.path.join(ARGS.build_dir, "host", "tarvik"), dump])
        self.assertEqual(packaged.returncode, 0, packaged.stderr)
        self.assertEqual(packaged.stdout, built.stdout)
        self.assertEqual(run([tool, "--version"]).stdout.splitlines()[0], "tarvik " + self.version)

    def test_man_page_renders_without_warnings_and_lists_every_option(self):
        page = os.path.join(self.root, "usr/share/man/man1/tarvik.1.gz")
        shown = run(["man", "--warnings", "-E", "UTF-8", "-l", page],
                    env=dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat"))
        self.assertEqual(shown.returncode, 0, shown.stderr)
        self.assertEqual(shown.stderr, "")
        text = shown.stdout.replace("\u2010", "-").replace("\u2011", "-")
        self.assertIn("tarvik " + self.version, text)
        tool = os.path.join(self.root, "usr/bin/tarvik")
        options = re.findall(r"^  (--[a-z-]+)", run([tool, "--help"]).stdout, re.M)
        image = re.findall(r"^  (-\S)", run([tool, "--image-help"]).stdout, re.M)
        self.assertIn("--all-leaves", options)
        # -w is for boot menus' entries and stays out of the usage line; the
        # page lists it by hand after the others.
        self.assertNotIn("-w", image)
        image.append("-w")
        for option in options + image:
            self.assertRegex(text, r"(?m)^ {7}%s(?=[\s,])" % re.escape(option), option)

    def complete(self, *words):
        """What the packaged completion offers for the last of words."""
        script = ('source /usr/share/bash-completion/bash_completion\n'
                  'source "$COMPLETION"\n'
                  'COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}\n'
                  '_tarvik tarvik "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"\n'
                  'printf "%s\\n" "${COMPREPLY[@]}"\n')
        env = dict(os.environ, PATH=os.path.join(self.root, "usr/bin") + os.pathsep + os.environ["PATH"],
                   COMPLETION=os.path.join(self.root, "usr/share/bash-completion/completions/tarvik"))
        done = run(["bash", "-c", script, "bash", "tarvik", *words], env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.split()

    def test_completion_completes_options_and_cpu_numbers(self):
        self.assertEqual(sorted(self.complete("--al")), ["--all", "--all-leaves"])
        self.assertEqual(self.complete("--vers"), ["--version"])
        every = self.complete("--")
        self.assertIn("--json", every)
        self.assertNotIn("--catalogue", every, "hidden options are not offered")
        self.assertEqual(len(every), len(set(every)))
        with open("/sys/devices/system/cpu/online") as f:
            first = f.read().split(",")[0].split("-")[0].strip()
        self.assertIn(first, self.complete("--cpu", ""))
        # -p is --cpu's short form; -c is the check, after which come files.
        self.assertIn(first, self.complete("-p", ""))
        self.assertNotIn(first, self.complete("-c", ""))

    def test_grub_script_prints_both_entries_for_the_images_in_boot(self):
        fake = os.path.join(self.scratch, "fake-grub")
        os.makedirs(fake, exist_ok=True)
        # grub-probe and grub-mkrelpath as they answer for a /boot of its own
        # ext4 file system.
        with open(os.path.join(fake, "grub-probe"), "w") as f:
            f.write('#!/bin/sh\nfor a; do case $a in --target=*) t=${a#--target=};; esac; done\n'
                    'case $t in device) echo /dev/sdz2;; fs) echo ext2;; fs_uuid) echo 0123-UUID;; esac\n')
        with open(os.path.join(fake, "grub-mkrelpath"), "w") as f:
            f.write('#!/bin/sh\necho "${1#"$TARVIK_BOOT_DIR"}"\n')
        for name in ("grub-probe", "grub-mkrelpath"):
            os.chmod(os.path.join(fake, name), 0o755)
        script = os.path.join(self.root, "etc/grub.d/20_tarvik")

        def entries(boot):
            return run([script], env=dict(os.environ, TARVIK_BOOT_DIR=boot,
                                          grub_probe=os.path.join(fake, "grub-probe"),
                                          grub_mkrelpath=os.path.join(fake, "grub-mkrelpath")))

        done = entries(os.path.join(self.root, "boot"))
        self.assertEqual(done.returncode, 0, done.stderr)
        cfg = done.stdout
        self.assertEqual(re.findall(r"^menuentry '([^']*)'", cfg, re.M),
                         ["tarvik: CPUID report", "tarvik: CPUID report, all processors and leaves"])
        self.assertTrue(cfg.startswith('if [ "$grub_platform" = efi ]; then\n') and cfg.endswith("fi\n"), cfg)
        self.assertEqual(cfg.count("\tsearch --no-floppy --fs-uuid --set=root 0123-UUID\n"), 2)
        self.assertEqual(re.findall(r"chainloader (.*)", cfg), [
            "'/tarvik-ia32.efi' -w", "'/tarvik-x64.efi' -w",
            "'/tarvik-ia32.efi' -w -a -l", "'/tarvik-x64.efi' -w -a -l"])
        # Without the images (the package removed, its conffile kept): no entry.
        empty = os.path.join(self.scratch, "empty-boot")
        os.makedirs(empty, exist_ok=True)
        done = entries(empty)
        self.assertEqual((done.returncode, done.stdout), (0, ""))

    def test_lintian_reports_no_error_and_each_override_says_why(self):
        if shutil.which("lintian") is None:
            self.skipTest("lintian is not installed (scripts/install-deps.sh installs it)")
        # lintian leaves files of its own in TMPDIR: a folder of the test's.
        tmp = os.path.join(self.scratch, "lintian-tmp")
        os.makedirs(tmp, exist_ok=True)
        env = dict(os.environ, TMPDIR=tmp)
        done = run(["lintian", "--fail-on", "error,warning", "--info", self.deb], env=env)
        print(done.stdout, file=sys.stderr)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertNotRegex(done.stdout, r"(?m)^[EW]: ")
        # Each override still matches a tag (an unused one would say so).
        shown = run(["lintian", "--show-overrides", self.deb], env=env).stdout
        self.assertNotIn("unused-override", shown)
        self.assertIn("O: tarvik: statically-linked-binary [usr/bin/tarvik]", shown)
        with open(os.path.join(ARGS.source_dir, "packaging", "debian", "lintian-overrides")) as f:
            lines = f.read().splitlines()
        for i, line in enumerate(lines):
            if line and not line.startswith("#"):
                self.assertTrue(i > 0 and lines[i - 1].startswith("#"), "override without its reason: " + line)


if __name__ == "__main__":
    support.main(sys.modules[__name__])
