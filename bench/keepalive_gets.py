#!/usr/bin/env python3
"""A fixed number of GETs of one path, one after another on one keep-alive
connection to a loopback server; each reply must be a 200 framed by its
Content-Length. bench/compare.sh also imports `get` for the connections it
holds open.

    keepalive_gets.py PORT PATH COUNT
"""
import socket
import sys


def get(s, port, path, pending=b""):
    """Sends one GET on s and reads its 200 reply; returns the bytes read
    past it (none, unless the server sent more than the reply)."""
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode())
    got = pending
    while b"\r\n\r\n" not in got:
        more = s.recv(65536)
        assert more, "connection closed before the reply's head"
        got += more
    head, _, got = got.partition(b"\r\n\r\n")
    length = int([l.split(b":")[1] for l in head.split(b"\r\n")
                  if l.lower().startswith(b"content-length:")][0])
    while len(got) < length:
        more = s.recv(65536)
        assert more, "connection closed before the reply's body"
        got += more
    assert head.startswith(b"HTTP/1.1 200"), head
    return got[length:]


if __name__ == "__main__":
    port, path, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    s = socket.create_connection(("127.0.0.1", port))
    pending = b""
    for _ in range(count):
        pending = get(s, port, path, pending)
