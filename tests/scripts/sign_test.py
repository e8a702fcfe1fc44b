#!/usr/bin/python3
"""scripts/sign.sh as a user runs it, on a copy of the build's images.

Each case runs sign.sh on its own copy of the build (X64 and IA32 images and
tarvik.img), with its own private XDG_RUNTIME_DIR and TMPDIR, and the tools
it calls (openssl, sbsign, sbverify, mcopy, mdir) behind wrappers that log
their argument lists (sbverify's also fails while a decrypted key is still
there). After every run, success or failure: those folders are
empty (no decrypted key left), no staging folder is left in the build, the
unsigned images are unchanged, and the passphrase is in no argument list and
no output. A failure exits non-zero with a clear message and leaves
build/signed/ as it was.

  sign_test.py --source-dir DIR --build-dir DIR [unittest options]
"""

import fcntl
import hashlib
import os
import pty
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import script_test_support
from script_test_support import SNAKEOIL_CERT, SNAKEOIL_KEY, SNAKEOIL_PASSPHRASE, copy_build, make_key, volume

# The passphrase of the key each run makes for itself: a string that appears
# nowhere else, so that a leak into an argument list or an output shows.
OWN_PASSPHRASE = "tarvik-test-passphrase-7f3a9c"
WRAPPED_TOOLS = ("openssl", "sbsign", "sbverify", "mcopy", "mdir")
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")

ARGS = None


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def tree(root):
    """{relative path: sha256} of every file under root."""
    files = {}
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            files[os.path.relpath(path, root)] = sha256(path)
    return files


def disk_files(image):
    """The files of a disk image's FAT volume, "::/PATH" each, as mdir lists them."""
    listing = subprocess.run(["mdir", "-/", "-b", "-i", volume(image), "::/"], env=MTOOLS_ENV,
                             stdout=subprocess.PIPE, check=True, text=True).stdout
    return [line for line in listing.splitlines() if not line.endswith("/")]


def disk_file(image, path, out):
    subprocess.run(["mcopy", "-n", "-i", volume(image), path, out], env=MTOOLS_ENV, check=True)
    with open(out, "rb") as f:
        return f.read()


def sbverify(cert, image):
    return subprocess.run(["sbverify", "--cert", cert, image], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def without_checksum(image):
    """The PE image with its CheckSum field zeroed (the linker leaves it 0,
    sbsign fills it in)."""
    pe = int.from_bytes(image[0x3C:0x40], "little")
    at = pe + 4 + 20 + 64   # "PE\0\0", the file header, CheckSum's offset in the optional header
    return image[:at] + bytes(4) + image[at + 4:]


def unsigned_form(signed_path):
    """A signed image with its signature removed again (sbattach --remove)."""
    copy = signed_path + ".unsigned"
    shutil.copyfile(signed_path, copy)
    try:
        subprocess.run(["sbattach", "--remove", copy], stdout=subprocess.DEVNULL, check=True)
        with open(copy, "rb") as f:
            return without_checksum(f.read())
    finally:
        os.unlink(copy)


class SignTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="tarvik-sign-test-keys-")
        # A key and certificate of our own (passphrase-protected), and a
        # second certificate that belongs to no key used here.
        cls.own_key = os.path.join(cls.keys, "own.key")
        cls.own_cert = os.path.join(cls.keys, "own.pem")
        cls.plain_key = os.path.join(cls.keys, "plain.key")
        cls.plain_cert = os.path.join(cls.keys, "plain.pem")
        make_key(cls.own_key, cls.own_cert, OWN_PASSPHRASE)
        make_key(cls.plain_key, cls.plain_cert)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tarvik-sign-test-")
        self.build = os.path.join(self.work, "build")
        copy_build(ARGS.build_dir, self.build)
        self.unsigned = tree(self.build)
        self.runtime = os.path.join(self.work, "runtime")
        self.tmp = os.path.join(self.work, "tmp")
        self.bin = os.path.join(self.work, "bin")
        for d in (self.runtime, self.tmp, self.bin):
            os.mkdir(d)
        self.argv_log = os.path.join(self.work, "argv.log")
        for tool in WRAPPED_TOOLS:
            self.wrap(tool, 'exec %s "$@"' % shutil.which(tool))
        # The decrypted key reaches sbsign on a pipe, and is never in a file.
        self.wrap("sbsign", 'key=""; prev=""\n'
                  'for a in "$@"; do [ "$prev" = --key ] && key="$a"; prev="$a"; done\n'
                  'if [ ! -p "$key" ] || [ -n "$(ls -A "%s")$(ls -A "%s")" ]; then\n'
                  '  echo "the key is a file: $key" >&2; exit 1\n'
                  'fi\n'
                  'exec %s "$@"' % (self.runtime, self.tmp, shutil.which("sbsign")))
        self.wrap("sbverify", 'if [ -n "$(ls -A "%s")" ]; then echo "decrypted key still there" >&2; exit 1; fi\n'
                  'exec %s "$@"' % (self.runtime, shutil.which("sbverify")))
        self.outputs = []

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def wrap(self, tool, body):
        """Put a wrapper of tool first on PATH: logs its arguments, then runs body."""
        path = os.path.join(self.bin, tool)
        with open(path, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "%s $*" >> "%s"\n%s\n' % (tool, self.argv_log, body))
        os.chmod(path, 0o755)

    def env(self, passphrase=None):
        env = dict(os.environ, TARVIK_BUILD_DIR=self.build, XDG_RUNTIME_DIR=self.runtime, TMPDIR=self.tmp,
                   PATH=self.bin + os.pathsep + os.environ["PATH"])
        env.pop("TARVIK_KEY_PASSPHRASE", None)
        if passphrase is not None:
            env["TARVIK_KEY_PASSPHRASE"] = passphrase
        return env

    def sign(self, key, cert, passphrase=None):
        """Run sign.sh without a terminal; (exit status, stdout + stderr)."""
        done = subprocess.run(["bash", os.path.join(ARGS.source_dir, "scripts", "sign.sh"), key, cert],
                              env=self.env(passphrase), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, start_new_session=True, timeout=120)
        output = done.stdout.decode(errors="replace")
        self.outputs.append(output)
        self.assertClean()
        return done.returncode, output

    def sign_on_terminal(self, key, cert, typed):
        """Run sign.sh on a terminal of its own and type `typed` at its prompt."""
        pid, fd = pty.fork()
        if pid == 0:
            os.execve("/bin/bash", ["bash", os.path.join(ARGS.source_dir, "scripts", "sign.sh"), key, cert],
                      self.env())
        output = b""
        typed_yet = False
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 1.0)
            if not ready:
                continue
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
            # Typed only once the terminal no longer echoes: a passphrase
            # typed before sign.sh turned echo off would rightly be shown.
            if not typed_yet and b"Passphrase for" in output \
                    and not termios.tcgetattr(fd)[3] & termios.ECHO:
                os.write(fd, typed.encode() + b"\r")
                typed_yet = True
        # A sign.sh still waiting for its passphrase at the deadline would
        # hold the test until ctest killed it, its folders left behind.
        if time.monotonic() >= deadline:
            os.kill(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
        os.close(fd)
        text = output.decode(errors="replace")
        self.outputs.append(text)
        self.assertTrue(typed_yet, "sign.sh did not ask for the passphrase with echo off: %r" % text)
        self.assertClean()
        return os.waitstatus_to_exitcode(status), text

    def assertClean(self):
        """No decrypted key, no staging folder, unsigned images unchanged."""
        self.assertEqual(os.listdir(self.runtime), [], "left in XDG_RUNTIME_DIR")
        self.assertEqual(os.listdir(self.tmp), [], "left in TMPDIR")
        self.assertEqual([n for n in os.listdir(self.build) if n.startswith(".")], [], "staging left")
        trees = os.path.join(self.build, "signed-trees")
        in_place = os.path.basename(os.readlink(self.out)) if os.path.islink(self.out) else None
        left = set(os.listdir(trees)) - {"lock", in_place} if os.path.isdir(trees) else set()
        self.assertEqual(left, set(), "staging left in signed-trees")
        now = tree(self.build)
        self.assertEqual({p: h for p, h in now.items()
                          if p != "signed" and not p.startswith(("signed" + os.sep, "signed-trees" + os.sep))},
                         self.unsigned)
        with open(self.argv_log) if os.path.exists(self.argv_log) else open(os.devnull) as f:
            argv = f.read()
        for secret in (OWN_PASSPHRASE, SNAKEOIL_PASSPHRASE + "\n"):
            self.assertNotIn(secret, argv, "a passphrase on a command line")
        for output in self.outputs:
            self.assertNotIn(OWN_PASSPHRASE, output, "the passphrase in the output")

    @property
    def out(self):
        return os.path.join(self.build, "signed")

    def signed(self):
        return tree(self.out) if os.path.isdir(self.out) else {}

    def shape(self):
        """build/signed as it stands: where it links to, and every file and
        folder under it with its kind and bytes."""
        if not os.path.lexists(self.out):
            return None
        link = os.readlink(self.out) if os.path.islink(self.out) else None
        if not os.path.isdir(self.out):
            return link, os.path.isfile(self.out)
        entries = {}
        for folder, dirs, names in os.walk(self.out):
            for name in dirs + names:
                path = os.path.join(folder, name)
                rel = os.path.relpath(path, self.out)
                entries[rel] = ("link", os.readlink(path)) if os.path.islink(path) else \
                    ("folder",) if os.path.isdir(path) else ("file", sha256(path))
        return link, entries

    def assertSignedBy(self, cert, other_cert):
        """The three files (and every other image) signed, each accepted by
        sbverify with cert and rejected with other_cert, and without its
        signature the unsigned image again; the signed disk image holds the
        same files as tarvik.img, each .efi file signed so, and a file that is
        one of the build's images exactly as build/signed/ holds it."""
        signed = os.path.join(self.build, "signed")
        expected = {p for p in self.unsigned if p.lower().endswith(".efi")} | {"tarvik.img"}
        self.assertEqual(set(self.signed()), expected)
        for arch in ("X64", "IA32"):
            self.assertIn(os.path.join(arch, "tarvik.efi"), expected)
        by_hash = {h: p for p, h in self.unsigned.items() if p.endswith((".efi", ".EFI"))}
        img = os.path.join(self.build, "tarvik.img")
        signed_img = os.path.join(signed, "tarvik.img")
        names = disk_files(img)
        self.assertEqual(disk_files(signed_img), names)
        self.assertTrue(any(n.lower().endswith(".efi") for n in names))
        for i, name in enumerate(names):
            before = disk_file(img, name, os.path.join(self.work, "before%d" % i))
            after_path = os.path.join(self.work, "after%d" % i)
            after = disk_file(signed_img, name, after_path)
            if not name.lower().endswith(".efi"):
                self.assertEqual(after, before, name)
                continue
            self.assertTrue(sbverify(cert, after_path), "%s in the signed tarvik.img" % name)
            self.assertFalse(sbverify(other_cert, after_path), name)
            self.assertEqual(unsigned_form(after_path), without_checksum(before), name)
            source = by_hash.get(hashlib.sha256(before).hexdigest())
            if source:
                with open(os.path.join(signed, source), "rb") as f:
                    self.assertEqual(after, f.read(), "%s is not the signed %s" % (name, source))
        for path in expected - {"tarvik.img"}:
            with open(os.path.join(self.build, path), "rb") as f:
                self.assertEqual(unsigned_form(os.path.join(signed, path)), without_checksum(f.read()), path)
            self.assertTrue(sbverify(cert, os.path.join(signed, path)), path)
            self.assertFalse(sbverify(other_cert, os.path.join(signed, path)), path)

    def test_snakeoil_key_from_the_environment(self):
        status, output = self.sign(SNAKEOIL_KEY, SNAKEOIL_CERT, SNAKEOIL_PASSPHRASE)
        self.assertEqual(status, 0, output)
        self.assertSignedBy(SNAKEOIL_CERT, self.own_cert)

    def test_own_key_from_the_environment_and_a_key_without_passphrase(self):
        status, output = self.sign(self.own_key, self.own_cert, OWN_PASSPHRASE)
        self.assertEqual(status, 0, output)
        self.assertSignedBy(self.own_cert, SNAKEOIL_CERT)
        # A key without passphrase needs none, and ignores one given.
        for passphrase in (None, "unused"):
            status, output = self.sign(self.plain_key, self.plain_cert, passphrase)
            self.assertEqual(status, 0, output)
            self.assertSignedBy(self.plain_cert, self.own_cert)

    def test_passphrase_typed_on_the_terminal_is_not_echoed(self):
        status, output = self.sign_on_terminal(self.own_key, self.own_cert, OWN_PASSPHRASE)
        self.assertEqual(status, 0, output)
        self.assertSignedBy(self.own_cert, SNAKEOIL_CERT)

    def test_terminal_echoes_again_after_an_interrupted_prompt(self):
        """Ctrl-C at the passphrase prompt, where echo is off: sign.sh ends
        and leaves the terminal echoing as it found it."""
        pid, fd = pty.fork()
        if pid == 0:
            os.execve("/bin/bash", ["bash", os.path.join(ARGS.source_dir, "scripts", "sign.sh"),
                                    self.own_key, self.own_cert], self.env())
        try:
            output = b""
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and not (
                    b"Passphrase for" in output and not termios.tcgetattr(fd)[3] & termios.ECHO):
                if select.select([fd], [], [], 1.0)[0]:
                    output += os.read(fd, 4096)
            self.assertIn(b"Passphrase for", output)
            # The terminal's interrupt character. A SIGINT that reaches bash
            # between the prompt's printf and the read builtin is taken only
            # once read returns (seen on a loaded machine), so the test, like
            # a user, presses Ctrl-C again while sign.sh is still waiting.
            os.write(fd, b"\x03")
            pressed = time.monotonic()
            deadline = pressed + 60
            while time.monotonic() < deadline and os.waitpid(pid, os.WNOHANG) == (0, 0):
                if time.monotonic() - pressed > 2:
                    os.write(fd, b"\x03")
                    pressed = time.monotonic()
                if select.select([fd], [], [], 0.2)[0]:
                    try:
                        output += os.read(fd, 4096)
                    except OSError:
                        break
            self.assertTrue(termios.tcgetattr(fd)[3] & termios.ECHO, "echo left off: %r" % output)
        finally:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
            os.close(fd)
        self.assertClean()

    def test_failures_say_why_and_leave_build_signed_as_it_was(self):
        missing = os.path.join(self.work, "missing.key")
        cases = [
            ("wrong passphrase", lambda: self.sign(SNAKEOIL_KEY, SNAKEOIL_CERT, "not-the-passphrase"),
             "wrong passphrase"),
            ("empty passphrase", lambda: self.sign(self.own_key, self.own_cert, ""), "wrong passphrase"),
            ("wrong passphrase typed", lambda: self.sign_on_terminal(self.own_key, self.own_cert, "typo"),
             "wrong passphrase"),
            ("no passphrase and no terminal", lambda: self.sign(self.own_key, self.own_cert),
             "set TARVIK_KEY_PASSPHRASE"),
            ("key of another certificate", lambda: self.sign(SNAKEOIL_KEY, self.own_cert, SNAKEOIL_PASSPHRASE),
             "does not belong to"),
            ("key of another certificate, no passphrase", lambda: self.sign(self.plain_key, SNAKEOIL_CERT),
             "does not belong to"),
            ("missing key", lambda: self.sign(missing, SNAKEOIL_CERT, SNAKEOIL_PASSPHRASE),
             missing + ": no such file"),
            ("missing certificate", lambda: self.sign(SNAKEOIL_KEY, missing, SNAKEOIL_PASSPHRASE),
             missing + ": no such file"),
            ("a key given as certificate", lambda: self.sign(self.plain_key, self.plain_key),
             "is not a PEM X.509 certificate"),
            ("a certificate given as key", lambda: self.sign(self.plain_cert, self.plain_cert),
             "is not a PEM private key"),
        ]
        # Once with no build/signed/ yet, once over the files of an earlier run.
        for earlier in (False, True):
            if earlier:
                status, output = self.sign(self.plain_key, self.plain_cert)
                self.assertEqual(status, 0, output)
            before = self.signed()
            for name, run, message in cases:
                with self.subTest(name, earlier=earlier):
                    status, output = run()
                    self.assertEqual(status, 1, output)
                    self.assertIn("sign.sh: ", output)
                    self.assertIn(message, output)
                    self.assertEqual(self.signed(), before)

    def test_not_built(self):
        os.unlink(os.path.join(self.build, "tarvik.img"))
        self.unsigned = tree(self.build)
        status, output = self.sign(self.plain_key, self.plain_cert)
        self.assertEqual(status, 1, output)
        self.assertIn("tarvik.img is not built (run scripts/build.sh first)", output)
        self.assertEqual(self.signed(), {})

    def test_sbsign_failing_half_way(self):
        status, output = self.sign(self.plain_key, self.plain_cert)
        self.assertEqual(status, 0, output)
        before = self.signed()
        count = os.path.join(self.work, "count")
        # The second image fails to sign, after the first was written.
        self.wrap("sbsign", 'echo x >> "%s"\nif [ "$(wc -l < "%s")" -eq 2 ]; then echo "disk full" >&2; exit 1; fi\n'
                  'exec %s "$@"' % (count, count, shutil.which("sbsign")))
        status, output = self.sign(self.own_key, self.own_cert, OWN_PASSPHRASE)
        self.assertEqual(status, 1, output)
        self.assertIn("sbsign failed on", output)
        self.assertIn("disk full", output)
        self.assertEqual(self.signed(), before)

    def start_signing_that_hangs(self):
        """sign.sh started with an sbsign that never ends; once that sbsign
        runs (the key decrypted), the running sign.sh."""
        started = os.path.join(self.work, "started")
        if os.path.exists(started):
            os.unlink(started)
        self.wrap("sbsign", 'touch "%s"\nexec sleep 60' % started)
        proc = subprocess.Popen(["bash", os.path.join(ARGS.source_dir, "scripts", "sign.sh"),
                                 self.own_key, self.own_cert], env=self.env(OWN_PASSPHRASE),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + 60
        while not os.path.exists(started) and time.monotonic() < deadline and proc.poll() is None:
            time.sleep(0.05)
        if not os.path.exists(started):
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            self.fail("sbsign never started")
        return proc

    def test_interrupted_while_signing(self):
        """Ctrl-C (the terminal's SIGINT to the process group), SIGTERM and
        SIGHUP while sbsign runs, after the key was decrypted: with no
        build/signed yet, and over an earlier one."""
        cases = [(sig, status, earlier) for earlier in (False, True)
                 for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 129))]
        for sig, status, earlier in cases:
            with self.subTest(signal=sig.name, earlier=earlier):
                if earlier and not os.path.exists(self.out):
                    self.wrap("sbsign", 'exec %s "$@"' % shutil.which("sbsign"))
                    done, output = self.sign(self.plain_key, self.plain_cert)
                    self.assertEqual(done, 0, output)
                before = self.shape()
                proc = self.start_signing_that_hangs()
                try:
                    os.killpg(proc.pid, sig)
                    output, _ = proc.communicate(timeout=60)
                finally:
                    if proc.poll() is None:
                        os.killpg(proc.pid, signal.SIGKILL)
                        proc.wait()
                self.outputs.append(output.decode(errors="replace"))
                self.assertEqual(proc.returncode, status)
                self.assertIn("sign.sh: interrupted (%s); %s is as it was" % (sig.name, self.out),
                              self.outputs[-1])
                self.assertClean()
                self.assertEqual(self.shape(), before)

    def test_killed_outright_leaves_no_key_and_the_next_run_tidies(self):
        status, output = self.sign(self.plain_key, self.plain_cert)
        self.assertEqual(status, 0, output)
        before = self.shape()
        proc = self.start_signing_that_hangs()
        os.killpg(proc.pid, signal.SIGKILL)
        proc.communicate(timeout=60)
        self.assertEqual(os.listdir(self.runtime), [], "a decrypted key left in XDG_RUNTIME_DIR")
        self.assertEqual(os.listdir(self.tmp), [], "a decrypted key left in TMPDIR")
        self.assertEqual(self.shape(), before)
        self.wrap("sbsign", 'exec %s "$@"' % shutil.which("sbsign"))
        status, output = self.sign(self.own_key, self.own_cert, OWN_PASSPHRASE)
        self.assertEqual(status, 0, output)
        self.assertSignedBy(self.own_cert, SNAKEOIL_CERT)

    def test_verification_failing_at_the_end_leaves_the_earlier_tree(self):
        status, output = self.sign(self.plain_key, self.plain_cert)
        self.assertEqual(status, 0, output)
        before = self.shape()
        # The last image verified (the disk image's are checked first) fails.
        self.wrap("sbverify", 'case "$*" in *IA32/tarvik.efi) echo "bad signature" >&2; exit 1;; esac\n'
                  'exec %s "$@"' % shutil.which("sbverify"))
        status, output = self.sign(self.own_key, self.own_cert, OWN_PASSPHRASE)
        self.assertEqual(status, 1, output)
        self.assertIn("sbverify rejects the signed IA32/tarvik.efi", output)
        self.assertIn("sign.sh: %s is as it was" % self.out, output)
        self.assertEqual(self.shape(), before)

    def test_a_misshaped_build_signed_is_an_error(self):
        status, output = self.sign(self.plain_key, self.plain_cert)
        self.assertEqual(status, 0, output)
        tree_path = os.path.realpath(self.out)
        link = os.readlink(self.out)
        saved = os.path.join(self.work, "earlier-tree")
        shutil.move(tree_path, saved)
        os.unlink(self.out)

        def ia32_a_file():
            shutil.copytree(saved, self.out)
            shutil.rmtree(os.path.join(self.out, "IA32"))
            with open(os.path.join(self.out, "IA32"), "w") as f:
                f.write("x")

        def image_a_folder():
            shutil.copytree(saved, self.out)
            os.unlink(os.path.join(self.out, "tarvik.img"))
            os.mkdir(os.path.join(self.out, "tarvik.img"))

        def a_file():
            with open(self.out, "w") as f:
                f.write("x")

        def a_link_elsewhere():
            os.symlink(os.path.join(self.build, "X64"), self.out)

        def a_tree_with_another_file():
            shutil.copytree(saved, tree_path)
            with open(os.path.join(tree_path, "X64", "notes.txt"), "w") as f:
                f.write("x")
            os.symlink(link, self.out)

        for make in (ia32_a_file, image_a_folder, a_file, a_link_elsewhere, a_tree_with_another_file):
            with self.subTest(make.__name__):
                make()
                before = self.shape()
                status, output = self.sign(self.own_key, self.own_cert, OWN_PASSPHRASE)
                self.assertEqual(status, 1, output)
                self.assertIn("is not what sign.sh writes", output)
                self.assertEqual(self.shape(), before)
                for path in (self.out, tree_path):
                    if os.path.islink(path) or os.path.isfile(path):
                        os.unlink(path)
                    elif os.path.isdir(path):
                        shutil.rmtree(path)

    def test_one_run_at_a_time(self):
        status, output = self.sign(self.plain_key, self.plain_cert)
        self.assertEqual(status, 0, output)
        before = self.shape()
        with open(os.path.join(self.build, "signed-trees", "lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            status, output = self.sign(self.own_key, self.own_cert, OWN_PASSPHRASE)
        self.assertEqual(status, 1, output)
        self.assertIn("another sign.sh is signing", output)
        self.assertEqual(self.shape(), before)

    def test_a_plain_folder_of_an_earlier_sign_sh_is_replaced_whole(self):
        status, output = self.sign(self.plain_key, self.plain_cert)
        self.assertEqual(status, 0, output)
        tree_path = os.path.realpath(self.out)
        os.unlink(self.out)
        shutil.move(tree_path, self.out)
        status, output = self.sign(self.own_key, self.own_cert, OWN_PASSPHRASE)
        self.assertEqual(status, 0, output)
        self.assertTrue(os.path.islink(self.out))
        self.assertSignedBy(self.own_cert, self.plain_cert)


if __name__ == "__main__":
    script_test_support.main(sys.modules[__name__])
