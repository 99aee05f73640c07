#!/usr/bin/env python3
"""A fixed number of GETs of one path, one after another on one keep-alive
connection to a loopback server; each reply must be a 200 framed by its
Content-Length.

    keepalive_gets.py PORT PATH COUNT
"""
import socket
import sys

port, path, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
s = socket.create_connection(("127.0.0.1", port))
request = f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n".encode()
got = b""
for _ in range(count):
    s.sendall(request)
    while b"\r\n\r\n" not in got:
        got += s.recv(65536)
    head, _, got = got.partition(b"\r\n\r\n")
    length = int([l.split(b":")[1] for l in head.split(b"\r\n")
                  if l.lower().startswith(b"content-length:")][0])
    while len(got) < length:
        got += s.recv(65536)
    assert head.startswith(b"HTTP/1.1 200"), head
    got = got[length:]
