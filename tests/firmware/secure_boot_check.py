#!/usr/bin/python3
"""Secure Boot on a lab machine: the disk image as a USB stick on Debian's X64
OVMF with its test keys enrolled and Secure Boot enforced.

The build's images are signed with scripts/sign.sh, as a user signs them, on a
private copy of the build: once with Debian's test key (the one that
firmware's db trusts, its passphrase in TARVIK_KEY_PASSPHRASE) and once with
a key made here with openssl, which no firmware trusts. Four boots, at once:
  - the test-key-signed stick on Secure Boot: prints the report, byte for byte
    the report of the unsigned stick on OVMF without Secure Boot (the fourth
    boot), well-formed, and rendered identically by the Linux tool, and its
    boot stick edition saves the report on the stick;
  - the unsigned stick, and the stick signed with the other key, on Secure
    Boot: refused by the boot manager ("Access Denied"), no banner.
Debian ships no IA32 firmware variables with keys enrolled, so the IA32
images' signatures are checked with sbverify only.
"""

import concurrent.futures
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
sys.path.insert(0, os.path.join(HERE, "..", "scripts"))
import firmware_check  # noqa: E402
import qemu_boot  # noqa: E402
from script_test_support import SNAKEOIL_CERT, SNAKEOIL_KEY, SNAKEOIL_PASSPHRASE, copy_build, make_key  # noqa: E402

MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1")


def signed_build(source_dir, build_dir, folder, key, cert, passphrase=None):
    """Sign a copy of the build's images in folder with sign.sh; the path of its signed/."""
    shutil.rmtree(folder, ignore_errors=True)
    copy_build(build_dir, folder)
    env = dict(os.environ, TARVIK_BUILD_DIR=folder)
    env.pop("TARVIK_KEY_PASSPHRASE", None)
    if passphrase is not None:
        env["TARVIK_KEY_PASSPHRASE"] = passphrase
    done = subprocess.run(["bash", os.path.join(source_dir, "scripts", "sign.sh"), key, cert], env=env,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if done.returncode != 0:
        raise RuntimeError("sign.sh %s failed: %s" % (key, done.stdout.decode(errors="replace")))
    return os.path.join(folder, "signed")


def ia32_signature_problems(signed, work, other_cert):
    """The IA32 images, alone and on the signed disk image: accepted by
    sbverify with the test certificate, rejected with another one."""
    images = [os.path.join(signed, "IA32", "tarvik.efi")]
    disk = qemu_boot.volume(os.path.join(signed, "tarvik.img"))
    listing = subprocess.run(["mdir", "-/", "-b", "-i", disk, "::/"],
                             env=MTOOLS_ENV, stdout=subprocess.PIPE, check=True, text=True).stdout
    for i, name in enumerate(n for n in listing.splitlines() if n.upper().endswith("IA32.EFI")):
        images.append(os.path.join(work, "disk-ia32-%d.efi" % i))
        subprocess.run(["mcopy", "-n", "-i", disk, name, images[-1]],
                       env=MTOOLS_ENV, check=True)
    problems = []
    if len(images) < 2:
        problems.append("the signed disk image holds no IA32 boot image")
    for image in images:
        for cert, accepted in ((SNAKEOIL_CERT, True), (other_cert, False)):
            done = subprocess.run(["sbverify", "--cert", cert, image], stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT)
            if (done.returncode == 0) != accepted:
                problems.append("sbverify --cert %s %s: %s" % (cert, image, done.stdout.decode(errors="replace")))
    return problems


def main():
    parser = firmware_check.harness_arguments(
        __doc__, host_tool_help="the Linux tool: its leaf catalogue, and it reads a report back", cpu=True)
    parser.add_argument("--source-dir", required=True)
    args = parser.parse_args()

    os.makedirs(args.log_dir, exist_ok=True)
    other_key = os.path.join(args.log_dir, "other.key")
    other_cert = os.path.join(args.log_dir, "other.pem")
    make_key(other_key, other_cert)
    try:
        test_key = signed_build(args.source_dir, args.build_dir, os.path.join(args.log_dir, "test-key"),
                                SNAKEOIL_KEY, SNAKEOIL_CERT, SNAKEOIL_PASSPHRASE)
        other = signed_build(args.source_dir, args.build_dir, os.path.join(args.log_dir, "other-key"),
                             other_key, other_cert)
    except RuntimeError as e:
        print("FAIL %s" % e)
        return 1
    unsigned = os.path.join(args.build_dir, "tarvik.img")

    # name: (disk image, Secure Boot, must boot)
    boots = {
        "signed with the test key, Secure Boot": (os.path.join(test_key, "tarvik.img"), True, True),
        "unsigned, Secure Boot": (unsigned, True, False),
        "signed with another key, Secure Boot": (os.path.join(other, "tarvik.img"), True, False),
        "unsigned, no Secure Boot": (unsigned, False, True),
    }

    def run(name):
        disk, secure_boot, _ = boots[name]
        log_dir = os.path.join(args.log_dir, name.replace(",", "").replace(" ", "-"))
        try:
            return qemu_boot.boot("X64", "disk", cpu=args.cpu, disk=disk, secure_boot=secure_boot, usb=True,
                                  timeout=args.timeout, log_dir=log_dir)
        except qemu_boot.BootError as e:
            return e

    headers = firmware_check.read_catalogue(args.host_tool)
    failures = ["IA32: %s" % p for p in ia32_signature_problems(test_key, args.log_dir, other_cert)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(boots)) as pool:
        results = dict(zip(boots, pool.map(run, boots)))

    for name, (_, _, must_boot) in boots.items():
        result = results[name]
        if must_boot and isinstance(result, qemu_boot.BootError):
            failures.append("%s: boot failed: %s" % (name, result))
        elif must_boot:
            print("%s: %d lines in %.1f s" % (name, result.report.count(b"\r\n"), result.elapsed))
            # The stick edition adds the logical processors section.
            report, section = firmware_check.split_section(result.report)
            failures += ["%s: %s" % (name, p) for p in firmware_check.check_report(report, headers)]
            failures += ["%s: %s" % (name, p) for p in firmware_check.check_section(section, [])]
        elif not isinstance(result, qemu_boot.BootError):
            failures.append("%s: the firmware ran it and it printed %d lines" % (name, result.report.count(b"\r\n")))
        elif not result.refusal or "Access Denied" not in result.refusal:
            failures.append("%s: not refused by Secure Boot: %s" % (name, result))
        elif qemu_boot.BANNER in result.serial:
            failures.append("%s: refused, yet the banner was printed" % name)
        else:
            print("%s: refused: %s" % (name, result.refusal))

    signed_boot = results["signed with the test key, Secure Boot"]
    reference = results["unsigned, no Secure Boot"]
    if not isinstance(signed_boot, qemu_boot.BootError):
        failures += ["signed: %s" % p for p in firmware_check.check_host_rendering(
            args.host_tool, os.path.join(signed_boot.log_dir, "report.txt"), signed_boot.report)]
        # The boot stick edition saves its report under Secure Boot as without.
        if not (signed_boot.stick_line or "").startswith("Report saved as ") or len(signed_boot.stick_files) != 1:
            failures.append("signed: the boot stick edition did not save its report: %r, files %s" % (
                signed_boot.stick_line, sorted(signed_boot.stick_files)))
        if not isinstance(reference, qemu_boot.BootError) and signed_boot.report != reference.report:
            failures.append("the signed stick prints another report than the unsigned one:\n" + firmware_check.diff(
                reference.report, signed_boot.report, "unsigned", "signed"))

    return firmware_check.report_failures(failures, args.log_dir, "Secure Boot: the signed stick prints the unsigned "
                                          "one's report, the unsigned and the other key's are refused; IA32 "
                                          "signatures verified")


if __name__ == "__main__":
    sys.exit(main())
