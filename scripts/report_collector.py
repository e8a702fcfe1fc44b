#!/usr/bin/python3
"""The receiving side of tarvik.efi -u under QEMU: nginx from the package's
server block (packaging/nginx/tarvik-reports.conf), run as the invoking user
with a prefix folder of its own, listening on 127.0.0.1 on a free port, and
the QEMU user network that lets the emulated machine reach that server and
nothing else.

The emulated machine sees the server as http://10.0.2.100/ (GUEST_URL):
QEMU's user network with restrict=on passes no packet out, and its guestfwd
rule hands each connection to that address to tcp_relay.py, which joins it
to 127.0.0.1:PORT. Everything started here is stopped by its own process id.

Used by scripts/run.sh --collect and the firmware tests.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVER_BLOCK = os.path.join(ROOT, "packaging", "nginx", "tarvik-reports.conf")
RELAY = os.path.join(ROOT, "scripts", "tcp_relay.py")
GUEST_ADDRESS = "10.0.2.100"
GUEST_URL = "http://%s/" % GUEST_ADDRESS
# OVMF tries PXE boot over a NIC before its shell, which takes minutes under
# TCG; these turn it off (HTTP boot stays, after the disk's own entries).
NO_PXE = ["-fw_cfg", "name=opt/org.tianocore/IPv4PXESupport,string=n",
          "-fw_cfg", "name=opt/org.tianocore/IPv6PXESupport,string=n"]


def free_port():
    """A port of 127.0.0.1 that nothing listens on now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def network_arguments(port, nic="virtio-net-pci"):
    """QEMU's arguments for a NIC (a QEMU device: OVMF drives virtio-net-pci,
    U-Boot e1000; None for no NIC) on the user network whose only way out
    is port of 127.0.0.1, seen by the machine as GUEST_ADDRESS:80."""
    if not nic:
        return ["-net", "none"]
    relay = "%s %s %d" % (sys.executable, RELAY, port)
    netdev = "user,id=n0,restrict=on,guestfwd=tcp:%s:80-cmd:%s" % (GUEST_ADDRESS, relay.replace(",", ",,"))
    return ["-netdev", netdev, "-device", nic + ",netdev=n0,romfile="] + NO_PXE


def nginx_binary():
    for path in ("/usr/sbin/nginx", shutil.which("nginx") or ""):
        if path and os.access(path, os.X_OK):
            return path
    raise RuntimeError("nginx not found (scripts/install-deps.sh installs nginx-light)")


class Nginx:
    """nginx serving the package's server block from prefix, its /reports/
    folder being reports_dir. extra: location blocks added to the server
    (the tests' server errors)."""

    def __init__(self, prefix, reports_dir, extra=""):
        self.prefix = os.path.abspath(prefix)
        self.reports_dir = os.path.abspath(reports_dir)
        self.extra = extra
        self.port = None
        self.proc = None

    def _config(self):
        with open(SERVER_BLOCK, encoding="utf-8") as f:
            server = f.read()
        www = os.path.join(self.prefix, "www")
        server, listens = re.subn(r"^(\s*)listen\s+[^;]*;", r"\1listen 127.0.0.1:%d;" % self.port, server,
                                  count=1, flags=re.M)
        server, roots = re.subn(r"^(\s*)root\s+[^;]*;", r"\1root %s;" % www, server, count=1, flags=re.M)
        if listens != 1 or roots != 1:
            raise RuntimeError("%s has no listen or root line" % SERVER_BLOCK)
        if self.extra:
            end = server.rstrip().rfind("}")
            server = server[:end] + self.extra + "\n}\n"
        temp = os.path.join(self.prefix, "temp")
        paths = "".join("    %s_temp_path %s/%s;\n" % (kind, temp, kind)
                        for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        # As root, the workers would otherwise run as nobody and could not
        # write into a folder of root's.
        user = "user root;\n" if os.geteuid() == 0 else ""
        return (user + "daemon off;\nworker_processes 1;\n"
                "pid %s/nginx.pid;\nerror_log %s/error.log;\n"
                "events { worker_connections 64; }\n"
                "http {\n    access_log %s/access.log;\n%s"
                "    types { text/plain txt; }\n    default_type application/octet-stream;\n"
                "%s}\n") % (self.prefix, self.prefix, self.prefix, paths, server)

    def start(self, timeout=10):
        os.makedirs(os.path.join(self.prefix, "temp"), exist_ok=True)
        os.makedirs(os.path.join(self.prefix, "www"), exist_ok=True)
        os.makedirs(self.reports_dir, exist_ok=True)
        link = os.path.join(self.prefix, "www", "reports")
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(self.reports_dir, link)
        for attempt in range(5):
            self.port = free_port()
            conf = os.path.join(self.prefix, "nginx.conf")
            with open(conf, "w", encoding="utf-8") as f:
                f.write(self._config())
            log = open(os.path.join(self.prefix, "stderr.log"), "ab")
            self.proc = subprocess.Popen([nginx_binary(), "-p", self.prefix, "-c", conf],
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
            log.close()
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline and self.proc.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=0.5).close()
                    return self
                except OSError:
                    time.sleep(0.1)
            self.stop()
        raise RuntimeError("nginx did not start; see %s/error.log" % self.prefix)

    def stop(self):
        """nginx's master by its process id; it takes its worker with it."""
        if self.proc is not None and self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.proc = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class SilentServer:
    """A server on 127.0.0.1 that takes every connection and what is sent on
    it, and never answers."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.received = bytearray()
        self.connections = []
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)

    def _serve(self):
        self.sock.settimeout(0.2)
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            conn.settimeout(0.2)
            self.connections.append(conn)
            threading.Thread(target=self._read, args=(conn,), daemon=True).start()

    def _read(self, conn):
        while not self.stopping:
            try:
                data = conn.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            if not data:
                return
            self.received.extend(data)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping = True
        self.thread.join()
        for conn in self.connections:
            conn.close()
        self.sock.close()
