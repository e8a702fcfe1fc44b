#!/usr/bin/python3
"""The UEFI shell's help for the images, from the manuals on the build's
disk image (tarvik.man beside tarvik.efi, tarvik-ia32.man beside
tarvik-ia32.efi), as docs/firmware.md describes it. One shell boot per
architecture (X64 and IA32 OVMF), each running from startup.nsh:

  IMAGE.efi -?             the shell answers it from the manual: NAME,
                           SYNOPSIS (the usage line) and DESCRIPTION (each
                           option, as -? from a boot entry prints them);
                           the image does not run (no banner)
  help IMAGE               the same text
  help IMAGE -verbose      the same text
  help IMAGE -usage        NAME and SYNOPSIS only
  help IMAGE -section DESCRIPTION   that section only
  help IMAGE -section description   "No help could be found for command 'IMAGE'."
                           (section names match in their case only)
  IMAGE.efi -a -?          the whole line goes to help, which refuses -a

  shell_manual_check.py --build-dir DIR --host-tool PATH [--log-dir DIR] [--timeout S]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
import qemu_boot  # noqa: E402

STEP = "TARVIK-CHECK-STEP"
IMAGES = {"X64": "tarvik", "IA32": "tarvik-ia32"}


def commands(name):
    """(label, command) of each step, in the order they run."""
    return [("-?", name + ".efi -?"), ("help", "help " + name), ("verbose", "help %s -verbose" % name),
            ("usage", "help %s -usage" % name), ("section", "help %s -section DESCRIPTION" % name),
            ("no-section", "help %s -section description" % name), ("flag", name + ".efi -a -?")]


def steps(output, labels):
    """{label: text} of what each step printed (CR LF as the shell wrote it)."""
    found = {}
    parts = output.split((STEP + "\r\n").encode())
    if len(parts) != len(labels) + 1 or parts[0]:
        return None
    for label, part in zip(labels, parts[1:]):
        found[label] = part.decode("latin-1")
    return found


def check(arch, name, output, image_help):
    """The faults in what the shell printed, as lines."""
    labels = [label for label, _ in commands(name)]
    got = steps(output, labels)
    if got is None:
        return ["%s: the shell's output does not hold the %d steps: %r" % (arch, len(labels), output[:600])]
    lines = image_help.splitlines()
    usage, options = lines[0], lines[1:]
    whole = "".join(line + "\r\n" for line in ["tarvik - print what an x86 processor reports through CPUID"] + lines)
    faults = []

    def expect(label, want):
        if got[label] != want:
            faults.append("%s: %s printed %r, not %r" % (arch, dict(commands(name))[label], got[label], want))

    expect("-?", whole)
    expect("help", whole)
    expect("verbose", whole)
    expect("usage", "".join(line + "\r\n" for line in whole.splitlines()[:2]))
    expect("section", "".join(line + "\r\n" for line in options))
    expect("no-section", "No help could be found for command '%s'.\r\n" % name)
    expect("flag", "help: Unknown flag - '-a'\r\n")
    if not usage.startswith("Usage: tarvik.efi [-a] [-c] [-l] [-m]"):
        faults.append("%s: the usage line is %r" % (arch, usage))
    if qemu_boot.BANNER in output:
        faults.append("%s: the image ran (its banner is in the output)" % arch)
    return faults


def boot(arch, build_dir, work, log_dir, timeout, results):
    name = IMAGES[arch]
    disk = os.path.join(build_dir, "tarvik.img")
    files = {}
    for on_disk in (name + ".efi", name + ".man"):
        files[on_disk] = os.path.join(work, arch + "-" + on_disk)
        subprocess.run(["mcopy", "-n", "-i", qemu_boot.volume(disk), "::/" + on_disk, files[on_disk]],
                       env=dict(os.environ, MTOOLS_SKIP_CHECK="1"), check=True)
    script = []
    for _, command in commands(name):
        script += ["echo " + STEP, command]
    # The last step, help refusing -a, is the run's status (the shell's
    # echo leaves %lasterror% as it was): the harness takes it for an image
    # that refused its arguments.
    try:
        results[arch] = qemu_boot.boot(arch, "shell", efi=files[name + ".efi"], disk_files=files,
                                       shell_commands=script, output_alone=True, timeout=timeout,
                                       log_dir=os.path.join(log_dir, arch) if log_dir else None)
    except qemu_boot.BootError as e:
        results[arch] = e


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--host-tool", required=True)
    parser.add_argument("--log-dir")
    parser.add_argument("--timeout", type=float, default=150)
    args = parser.parse_args()
    image_help = subprocess.run([args.host_tool, "--image-help"], stdout=subprocess.PIPE, check=True,
                                text=True).stdout
    results = {}
    with tempfile.TemporaryDirectory(prefix="tarvik-shell-manual-") as work:
        threads = [threading.Thread(target=boot, args=(arch, args.build_dir, work, args.log_dir, args.timeout,
                                                       results)) for arch in IMAGES]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    faults = []
    for arch in IMAGES:
        result = results.get(arch)
        if not isinstance(result, qemu_boot.ImageRefused) or result.status != "EFI_INVALID_PARAMETER":
            faults.append("%s: the shell's run did not end with help's EFI_INVALID_PARAMETER: %s" % (arch, result))
            continue
        found = check(arch, IMAGES[arch], result.output, image_help)
        faults += found
        print("%s %s: %s" % ("FAIL" if found else "PASS", arch, IMAGES[arch] + ".man"))
    for fault in faults:
        print("FAIL " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
