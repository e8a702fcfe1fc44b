#!/usr/bin/python3
"""Joins standard input and output to a TCP port of 127.0.0.1: QEMU's
guestfwd starts one per connection the emulated machine opens, so the
machine reaches that one server and nothing else. Nothing listening there:
it ends at once, and the machine sees its connection closed.

Usage: tcp_relay.py PORT
"""

import os
import select
import socket
import sys


def main():
    port = int(sys.argv[1])
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=5)
    except OSError:
        return 1
    sock.settimeout(None)
    stdin, stdout = sys.stdin.fileno(), sys.stdout.fileno()
    inputs = [stdin, sock]
    while inputs:
        ready, _, _ = select.select(inputs, [], [])
        if stdin in ready:
            data = os.read(stdin, 65536)
            if data:
                sock.sendall(data)
            else:
                sock.shutdown(socket.SHUT_WR)
                inputs.remove(stdin)
        if sock in ready:
            data = sock.recv(65536)
            if not data:
                break
            os.write(stdout, data)
    sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
