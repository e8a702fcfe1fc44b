"""What the tests of the scripts and the Secure Boot firmware test share:
Debian's test key, keys of their own, a copy of the build to sign, and the
command line of a test program."""

import argparse
import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from qemu_boot import volume  # noqa: E402,F401  (mtools' name of a disk image's FAT volume)

# Debian's test key and certificate (the ovmf package), enrolled in
# OVMF_VARS_4M.snakeoil.fd; the passphrase is given in its README.Debian. A
# public test key.
SNAKEOIL_KEY = "/usr/share/ovmf/PkKek-1-snakeoil.key"
SNAKEOIL_CERT = "/usr/share/ovmf/PkKek-1-snakeoil.pem"
SNAKEOIL_PASSPHRASE = "snakeoil"
ARCHS = ("X64", "IA32")


def make_key(key, cert, passphrase=None, subject="/CN=a key no firmware trusts"):
    """A new RSA key (protected by passphrase, if given) and its self-signed certificate."""
    protect = ["-passout", "env:TARVIK_TEST_PASSPHRASE"] if passphrase is not None else ["-nodes"]
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-sha256", "-days", "2",
                    "-subj", subject, "-keyout", key, "-out", cert, *protect],
                   env=dict(os.environ, TARVIK_TEST_PASSPHRASE=passphrase or ""), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def copy_build(build_dir, folder):
    """What sign.sh reads of a build (every image of X64/ and IA32/, and
    tarvik.img), copied into folder, so that signing it touches no real build."""
    for arch in ARCHS:
        os.makedirs(os.path.join(folder, arch))
        for name in os.listdir(os.path.join(build_dir, arch)):
            if name.lower().endswith(".efi"):
                shutil.copy(os.path.join(build_dir, arch, name), os.path.join(folder, arch))
    shutil.copy(os.path.join(build_dir, "tarvik.img"), folder)


def main(test_module):
    """Run the unittest cases of test_module, its ARGS (--source-dir and
    --build-dir) taken from the command line, the rest going to unittest."""
    parser = argparse.ArgumentParser(description=test_module.__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    test_module.ARGS, rest = parser.parse_known_args()
    unittest.main(module=test_module, argv=[sys.argv[0]] + rest, verbosity=2)
