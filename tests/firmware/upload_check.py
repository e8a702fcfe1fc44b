#!/usr/bin/python3
"""Firmware tests of -u: the report sent with HTTP PUT to a real nginx
(scripts/report_collector.py: the package's server block, 127.0.0.1 only,
the emulated machine reaching it through QEMU's user network with
restrict=on and a guestfwd relay).

Scenarios (--scenario):
  sent      (OVMF) tarvik.efi -a -c -l -m -u URL/ from the shell, and -u URL/ as a
            boot entry's optional data: the report as without -u, then
            "Report sent: URL (201 Created)"; the file is in nginx's folder
            under that name, holds the stick's form in UTF-8 with LF (the
            screen's report, then the Raw answers section), and the Linux
            tool given the boot's options reads it back to the screen's lines;
  failures  (OVMF) from the shell: nothing listening behind the relay, a PUT
            that the server block forbids (403), a location that answers
            500, a server that takes the connection and never answers, an
            https URL (no TLS driver), no NIC at all: each gives the whole
            report, then its one "Report not sent" line, within the bound;
  stick     (OVMF) the build's disk image as a USB stick whose
            \\tarvik\\options.txt holds -u URL/: the stick edition prints
            the sent line, then the saved line with the key prompt; the sent
            file is the saved file's text in UTF-8 with LF, byte for byte;
            with nothing listening behind the relay, the not-sent line, then
            the saved line, and the saved file on the stick;
  http-boot (OVMF) a first boot writes a boot entry whose device path is
            the NIC's with a URI node naming the stick edition on nginx
            (the one OVMF makes for HTTP boot, its empty Uri() filled in),
            and a BootOrder of it alone; the second boot downloads and
            starts it: with no -u it sends its report to reports/ beside
            that URL, saves nothing and prints the sent line with the key
            prompt;
  u-boot    U-Boot's bootefi, with an e1000 NIC (U-Boot offers its Simple
            Network protocol, no HTTP) and without one: the report runs and
            the line says why nothing was sent.
Every scenario runs for each --arch given, concurrently; every server it
starts is stopped again.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import firmware_check  # noqa: E402
import qemu_boot  # noqa: E402
import report_collector  # noqa: E402

FOLDER = report_collector.GUEST_URL + "reports/"
SENT = re.compile(r"^Report sent: (?P<url>%s(?P<name>[A-Za-z0-9_]{12}-[0-9A-F]{8}-[0-9A-F]{12}-"
                  r"[0-9]{8}T[0-9]{6}\.txt)) \(201 Created\)$" % re.escape(FOLDER))
# A boot takes 5-15 s; the upload adds at most 30 s however the network fails.
BOOT_BOUND = 75
SERVER_ERROR = "    location /broken/ { return 500; }"
# Nothing listens behind the relay: it closes the connection at once,
# while the request goes out or after it (measured, from one boot to the
# next: the request failing with EFI_CONNECTION_RESET, the answer with
# EFI_ACCESS_DENIED or EFI_CONNECTION_RESET).
NOT_SENT_DOWN = re.compile(r"Report not sent: the connection (ended without an answer from the server|to the "
                           r"server failed) \((EFI_ACCESS_DENIED|EFI_CONNECTION_RESET|EFI_CONNECTION_FIN)\)")


Check = firmware_check.Check


def split_last_line(report):
    """(the report, its last line as text) of a console report."""
    body = report[:-2] if report.endswith(b"\r\n") else report
    cut = body.rfind(b"\r\n") + 2
    return report[:cut], body[cut:].decode(errors="replace")


def boot(args, arch, name, mode, uargs, network, **options):
    return qemu_boot.boot(arch, mode, cpu=args.cpu, efi=os.path.join(args.build_dir, arch, "tarvik.efi"),
                          timeout=args.timeout, log_dir=os.path.join(args.log_dir, "%s-%s" % (arch, name)),
                          args=uargs, network=network, **options)


def check_report(check, args, report):
    """The report's own lines, without the sections after it, are well formed."""
    plain = firmware_check.split_section(firmware_check.split_check(report)[0])[0]
    for problem in firmware_check.check_report(plain, args.headers):
        check.expect(False, problem)


def scenario_sent(args, arch):
    check = Check("%s sent" % arch)
    reports = os.path.join(args.log_dir, "%s-reports" % arch)
    with report_collector.Nginx(os.path.join(args.log_dir, "%s-nginx" % arch), reports) as nginx:
        network = report_collector.network_arguments(nginx.port)
        boots = [("shell", "shell", ["-a", "-c", "-l", "-m"]), ("boot-entry", "boot-entry", [])]
        for name, mode, flags in boots:
            result = boot(args, arch, name, mode, " ".join(flags + ["-u", FOLDER]), network)
            report, line = split_last_line(result.report)
            check_report(check, args, report)
            sent = SENT.match(line)
            if not check.expect(sent, "%s: the last line is not the sent line: %r" % (name, line)):
                continue
            path = os.path.join(reports, sent.group("name"))
            if not check.expect(os.path.isfile(path), "%s: %s did not arrive in %s (there: %s)" % (
                    name, sent.group("name"), reports, os.listdir(reports))):
                continue
            with open(path, "rb") as f:
                body = f.read()
            # The stick's form: the screen's lines, then the Raw answers.
            want = report.replace(b"\r\n", b"\n")
            check.expect(body[:len(want)] == want, "%s: the file does not begin with the screen's report in UTF-8 "
                         "with LF:\n%s" % (name, firmware_check.diff(want, body[:len(want)], "screen", "file")))
            check.expect(body[len(want):].startswith(b"Raw answers\n") and b"\r" not in body,
                         "%s: no Raw answers section (with LF) after the report: %r" % (name, body[len(want):][:80]))
            check.expect(not body.startswith(b"\xef\xbb\xbf"), "%s: the file begins with a byte-order mark" % name)
            for problem in firmware_check.check_raw_read_back(args.host_tool, path, report, flags):
                check.expect(False, "%s: %s" % (name, problem))
    check.expect(nginx.proc is None, "nginx was not stopped")
    return check.failures


def scenario_failures(args, arch):
    check = Check("%s failures" % arch)
    reports = os.path.join(args.log_dir, "%s-reports" % arch)
    cases = []
    with report_collector.Nginx(os.path.join(args.log_dir, "%s-nginx" % arch), reports, extra=SERVER_ERROR) as nginx:
        up = report_collector.network_arguments(nginx.port)
        cases += [
            ("403", up, "-u " + report_collector.GUEST_URL + "elsewhere/",
             "Report not sent: the server refused it (HTTP 403 Forbidden)"),
            ("500", up, "-u " + report_collector.GUEST_URL + "broken/",
             "Report not sent: the server refused it (HTTP 500 Internal Server Error)"),
            ("https", up, "-u https://10.0.2.100/reports/",
             "Report not sent: https needs TLS, which this firmware does not have (EFI_NOT_FOUND)"),
        ]
        results = [(case, boot(args, arch, case[0], "shell", case[2], case[1])) for case in cases]
    with report_collector.SilentServer() as silent:
        case = ("silent", report_collector.network_arguments(silent.port), "-u " + FOLDER,
                "Report not sent: the server did not answer within 8 s (EFI_TIMEOUT)")
        results.append((case, boot(args, arch, case[0], "shell", case[2], case[1])))
        check.expect(silent.received.startswith(b"PUT /reports/"), "the silent server got no PUT: %r" %
                     bytes(silent.received[:80]))
    for case in [("down", report_collector.network_arguments(report_collector.free_port()), "-u " + FOLDER,
                  NOT_SENT_DOWN),
                 ("no-nic", report_collector.network_arguments(0, nic=None), "-u " + FOLDER,
                  "Report not sent: no network device (EFI_NOT_FOUND)")]:
        results.append((case, boot(args, arch, case[0], "shell", case[2], case[1])))
    for (name, _, uargs, want), result in results:
        report, line = split_last_line(result.report)
        check_report(check, args, report)
        matches = want.fullmatch(line) if isinstance(want, re.Pattern) else line == want
        check.expect(matches, "%s: expected %r, the last line is %r" % (name, getattr(want, "pattern", want), line))
        check.expect(result.elapsed < BOOT_BOUND, "%s: the boot took %.0f s" % (name, result.elapsed))
    check.expect(os.listdir(reports) == [], "files arrived: %s" % os.listdir(reports))
    return check.failures


def boot_stick(args, arch, name, network):
    """The build's disk image as a USB stick whose \\tarvik\\options.txt
    holds -u FOLDER, booted with network."""
    image = os.path.join(args.log_dir, "%s-%s.img" % (arch, name))
    shutil.copyfile(os.path.join(args.build_dir, "tarvik.img"), image)
    options = os.path.join(args.log_dir, "%s-options.txt" % arch)
    with open(options, "w", encoding="utf-8") as f:
        f.write("-u %s\r\n" % FOLDER)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    for argv in (["mmd", "-i", qemu_boot.volume(image), "::/tarvik"],
                 ["mcopy", "-i", qemu_boot.volume(image), options, "::/tarvik/options.txt"]):
        subprocess.run(argv, check=True, env=env)
    return qemu_boot.boot(arch, "disk", cpu=args.cpu, disk=image, disk_in_place=True, usb=True,
                          timeout=args.timeout, log_dir=os.path.join(args.log_dir, "%s-%s" % (arch, name)),
                          network=network)


def scenario_stick(args, arch):
    check = Check("%s stick" % arch)
    reports = os.path.join(args.log_dir, "%s-reports" % arch)
    with report_collector.Nginx(os.path.join(args.log_dir, "%s-nginx" % arch), reports) as nginx:
        result = boot_stick(args, arch, "stick", report_collector.network_arguments(nginx.port))
    report, line = split_last_line(result.report)
    check_report(check, args, report)
    sent = SENT.match(line)
    check.expect(sent, "the line before the saved line is not the sent line: %r" % line)
    check.expect(result.stick_line and result.stick_line.startswith("Report saved as \\tarvik\\"),
                 "the stick's last line: %r" % result.stick_line)
    saved = [name for name in result.stick_files if name.lower() != "options.txt"]
    if check.expect(sent and len(saved) == 1, "saved files: %s" % sorted(result.stick_files)) and \
            check.expect(os.path.isfile(os.path.join(reports, sent.group("name"))), "the file did not arrive"):
        with open(os.path.join(reports, sent.group("name")), "rb") as f:
            body = f.read()
        text = result.stick_files[saved[0]]
        want = text[2:].decode("utf-16-le").replace("\r\n", "\n").encode("utf-8")
        check.expect(text.startswith(b"\xff\xfe") and body == want,
                     "the sent file is not the saved file's text in UTF-8 with LF:\n" +
                     firmware_check.diff(want, body, "saved", "sent"))
        # The saved file (and so the sent one) goes on past the screen's
        # lines with its Raw answers section.
        check.expect(body.startswith(report.replace(b"\r\n", b"\n")), "the sent file does not begin with the "
                     "screen's report")

    # Nothing listens behind the relay: the stick still saves.
    down = boot_stick(args, arch, "stick-down", report_collector.network_arguments(report_collector.free_port()))
    report, line = split_last_line(down.report)
    check_report(check, args, report)
    check.expect(NOT_SENT_DOWN.fullmatch(line), "server down: the line before the saved line: %r" % line)
    check.expect(down.stick_line and down.stick_line.startswith("Report saved as \\tarvik\\"),
                 "server down: the stick's last line: %r" % down.stick_line)
    saved = [name for name in down.stick_files if name.lower() != "options.txt"]
    if check.expect(len(saved) == 1, "server down: saved files: %s" % sorted(down.stick_files)):
        check.expect(down.stick_line == "Report saved as \\tarvik\\%s. Press a key to go on (30 s)." % saved[0],
                     "server down: the saved line names %r: %r" % (saved[0], down.stick_line))
        for problem in firmware_check.check_saved_file(down.stick_files[saved[0]], report, args.host_tool,
                                                       os.path.join(down.log_dir, "stick", saved[0]),
                                                       raw_answers=True):
            check.expect(False, "server down: saved file: %s" % problem)
    return check.failures


def http_boot_entry(url):
    """The load option of a boot entry that boots url over HTTP on the NIC
    QEMU puts at PCI device 1 with MAC 52:54:00:12:34:56, as OVMF's own HTTP
    boot entry holds it (PciRoot/Pci/MAC/IPv4 by DHCP/Uri) with the URL in
    its Uri node."""
    def node(kind, sub, data):
        return bytes([kind, sub]) + struct.pack("<H", 4 + len(data)) + data
    path = (node(2, 1, bytes.fromhex("D041030A00000000")) + node(1, 1, bytes([0, 1])) +
            node(3, 11, bytes.fromhex("525400123456") + bytes(26) + b"\x01") + node(3, 12, bytes(23)) +
            node(3, 24, url.encode()) + bytes([0x7F, 0xFF, 4, 0]))
    return struct.pack("<IH", 1, len(path)) + "tarvik over HTTP\0".encode("utf-16-le") + path


def scenario_http_boot(args, arch):
    check = Check("%s http-boot" % arch)
    files = qemu_boot.FIRMWARE[arch]
    name = files["boot_file"]
    work = os.path.join(args.log_dir, "%s-http-boot" % arch)
    os.makedirs(work)
    store = os.path.join(work, "vars.fd")
    shutil.copyfile(files["vars"], store)
    nsh = ("@echo -off\r\nsetvar Boot0009 -guid %s -bs -rt -nv =H%s\r\n"
           "setvar BootOrder -guid %s -bs -rt -nv =H0900\r\necho %s\r\nreset -s\r\n" % (
               qemu_boot.GLOBAL_VARIABLE, http_boot_entry(report_collector.GUEST_URL + name).hex().upper(),
               qemu_boot.GLOBAL_VARIABLE, qemu_boot.BOOT_ENTRY_MADE.decode()))
    disk = os.path.join(work, "disk.img")
    qemu_boot.make_disk(disk, {"startup.nsh": nsh.encode()})
    base = ["qemu-system-x86_64", "-accel", "tcg", *files["machine"], "-cpu", args.cpu, "-m", "256",
            "-display", "none", "-vga", "none", "-monitor", "none", "-serial", "stdio", "-no-reboot",
            "-drive", "if=pflash,format=raw,unit=0,readonly=on,file=" + files["code"],
            "-drive", "if=pflash,format=raw,unit=1,file=" + store]
    made = run_console(base + ["-net", "none", "-drive", "if=none,id=d0,format=raw,file=" + disk,
                               "-device", "ide-hd,drive=d0,bus=ide.0,bootindex=0"],
                       os.path.join(work, "entry"), lambda serial: qemu_boot.BOOT_ENTRY_MADE + b"\r\n" in serial,
                       args.timeout)
    if not check.expect(made is not None, "the shell did not make the boot entry"):
        return check.failures
    reports = os.path.join(args.log_dir, "%s-reports" % arch)
    prefix = os.path.join(args.log_dir, "%s-nginx" % arch)
    prompt = re.compile(rb"^Report sent: [^\r\n]*\. Press a key to go on \(30 s\)\.\r\n", re.M)
    with report_collector.Nginx(prefix, reports) as nginx:
        shutil.copyfile(os.path.join(args.build_dir, arch, "tarvik-stick.efi"), os.path.join(prefix, "www", name))
        serial = run_console(base + report_collector.network_arguments(nginx.port), os.path.join(work, "boot"),
                             lambda seen: prompt.search(seen), args.timeout)
    if not check.expect(serial is not None, "no sent line with the key prompt; serial log in %s" % work):
        return check.failures
    start = serial.find(qemu_boot.BANNER)
    check.expect(b'BdsDxe: starting Boot0009 "tarvik over HTTP"' in serial and start >= 0,
                 "the firmware did not start the entry over HTTP")
    line = prompt.search(serial)
    report = serial[start:line.start()]
    check_report(check, args, report)
    sent = SENT.match(line.group(0).decode().replace(". Press a key to go on (30 s).\r\n", ""))
    if check.expect(sent, "the sent line: %r" % line.group(0)):
        check.expect(os.listdir(reports) == [sent.group("name")], "in the reports folder: %s" % os.listdir(reports))
    check.expect(b"saved" not in serial[start:], "a saved or not-saved line was printed")
    return check.failures


def run_console(argv, log, done, timeout):
    """Runs QEMU until done(serial) or timeout; the serial output (escapes
    stripped) when done, else None. QEMU is stopped by its process id."""
    proc = qemu_boot._start_qemu(argv, log + ".qemu.log")
    raw = bytearray()
    deadline = time.monotonic() + timeout
    finished = False
    try:
        while time.monotonic() < deadline and not finished:
            if qemu_boot._read_some(proc, raw, 1.0) is None:
                break
            finished = bool(done(qemu_boot.strip_escapes(bytes(raw))))
    finally:
        qemu_boot._stop_qemu(proc)
        with open(log + ".serial.log", "wb") as f:
            f.write(bytes(raw))
    serial = qemu_boot.strip_escapes(bytes(raw))
    return serial if finished or done(serial) else None


def scenario_uboot(args, arch):
    check = Check("%s u-boot" % arch)
    cases = [("e1000", report_collector.network_arguments(report_collector.free_port(), nic="e1000"),
              "Report not sent: the firmware has no HTTP protocol (EFI_UNSUPPORTED)"),
             ("no-nic", None, "Report not sent: no network device (EFI_NOT_FOUND)")]
    for name, network, want in cases:
        result = boot(args, arch, "u-boot-" + name, "bootefi", "-u " + FOLDER, network, firmware="u-boot")
        report, line = split_last_line(result.report)
        check_report(check, args, report)
        check.expect(line == want, "%s: expected %r, the last line is %r" % (name, want, line))
    return check.failures


SCENARIOS = {"sent": scenario_sent, "failures": scenario_failures, "stick": scenario_stick,
             "http-boot": scenario_http_boot, "u-boot": scenario_uboot}


def main():
    parser = firmware_check.harness_arguments(__doc__, host_tool_help="the Linux tool: it reads a sent report back",
                                              arch=True, cpu=True)
    parser.add_argument("--scenario", choices=sorted(SCENARIOS), required=True)
    args = parser.parse_args()
    args.headers = firmware_check.read_catalogue(args.host_tool)
    shutil.rmtree(args.log_dir, ignore_errors=True)
    os.makedirs(args.log_dir)
    return firmware_check.run_scenarios(args, "upload", lambda arch: SCENARIOS[args.scenario](args, arch),
                                        errors=(qemu_boot.BootError, RuntimeError))


if __name__ == "__main__":
    sys.exit(main())
