#!/usr/bin/env python3
"""Fake remote HTTPS services and a CONNECT proxy on 127.0.0.1, for tests.

One daemon serves every test program of a build. A test opens a session of
its own over the plain-text control port; the session gets its own HTTPS
port and proxy port, answers by the script the test handed over, and
records every connection and request it sees, so tests running in
parallel never read each other's traffic. The upstream client under test
reaches the HTTPS port directly as 127.0.0.1, or through the session's
proxy under the service host names, which the certificate is issued for.

    fake_services.py start --dir STATE [--host NAME]...
        Makes a test certificate authority and the services' certificate
        in STATE (openssl), starts the daemon in the background and
        returns once it answers. An earlier daemon of STATE is stopped.
    fake_services.py stop --dir STATE
    fake_services.py serve --dir STATE     (the daemon itself, foreground)

STATE holds: control-port (decimal), ca.pem (the authority the tests
trust), rogue-ca.pem (an authority nobody trusts), bundle-with-test-ca.pem
(the system's CA bundle plus ca.pem), hosts, daemon.log.

Control protocol: one command line per TCP connection; the answer is one
line "ok ..." or "error <why>", and for "log" the recording follows.
    open <json script>        -> ok <session> <https port> <proxy port>
    log <session>             -> ok <bytes>\\n<recording>
    release <session>         -> ok   (held replies go on)
    wait-requests <session> <n> <ms>   -> ok <n seen> | timeout <n seen>
    wait-body <session> <bytes> <ms>   -> ok <bytes seen> | timeout <...>
    wait-connects <session> <n> <ms>   -> ok <n seen> | timeout <n seen>
    wait-closed <session> <n> <ms>     -> ok <n seen> | timeout <n seen>
    close <session>           -> ok
    hosts                     -> ok <name> <name> ...
    quit                      -> ok

The script (JSON object):
    "routes":  {"/path": behaviour, ...}  matched on the path without query
    "default": behaviour for other paths (else 404)
    "alpn":    protocols the server accepts, default ["http/1.1"]; with
               ["h2"] a client that offers h2 gets it, and the connection
               is recorded and closed (this fake speaks only HTTP/1.1)
    "cert":    "test" (default) or "rogue"
    "proxy":   {"status": 403} makes the proxy refuse every CONNECT, with
               "bodyBytes": n of the pattern after the refusal's head
               (announced by Content-Length, or in chunks with "chunked":
               true) or "endless": true (bytes without end); without
               either an empty body; "headerFlood": true sends header
               lines without end instead;
               {"holdConnect": true} holds every CONNECT unanswered until
               "release", then answers the k-th one held k * "releaseGapMs"
               (default 0) later, so the tunnels open one by one
    "handshake": "stall"  the HTTPS port takes the TCP connection and never
               answers the TLS hello (also inside a proxy tunnel)
A behaviour:
    "status", "headers" ([[name, value], ...] in order), "body" (text)
    "bodyBytes": n      the body is n bytes of the pattern, byte i = i % 251
    "gzip": true        the body goes out gzip-encoded
    "gzip": "ifAccepted"  only when the request's Accept-Encoding allows
                        gzip; none at all allows any coding (RFC 9110)
    "chunked": true     chunked framing, "chunkBytes" per chunk (16384)
    "trailerLines": n   after the last chunk, n trailer lines (-1: without
                        end) of "trailerLineBytes" each (1024), then the
                        empty line
    "contentLength": false  no Content-Length of the fake's own (a
                        script's own lines still go out)
    "delayHeadersMs": n wait before answering at all
    "interimReplies": n  "102 Processing" replies first, in batches of 64
                        (-1: without end)
    "holdAfterBytes": n stop after n body bytes until "release"
    "stopAfterBytes": n after n body bytes, "stopMode" "close" (default)
                        drops the connection, "hang" waits forever
    "close": true       "Connection: close" and close after the reply

The recording, in the order things happened:
    connection <id> <client port> <alpn|-> <server name|->
    tls-failed <id> <client port> <reason>
    closed <id>   (a connection of a "connection" line has ended)
    connect <proxy connection id> <target>
    proxy-request <method> <target>
    request <connection id> <chunked 0|1> <complete 0|1> <header lines> <body bytes>
    <request line>
    <header line as received>...
    <body bytes>
    (a newline ends each request's body)
"""

import argparse
import gzip
import json
import os
import random
import socket
import ssl
import subprocess
import sys
import threading
import time

# A daemon left behind by an interrupted test run goes away by itself.
IDLE_EXIT_S = 30 * 60
# A session whose test died without closing it is dropped after this.
SESSION_LIFETIME_S = 15 * 60
# Longest a connection waits for the client before it is dropped.
IO_TIMEOUT_S = 120
HEAD_LIMIT = 64 * 1024
PATTERN = bytes(range(251))
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def pattern(n):
    return (PATTERN * (n // len(PATTERN) + 1))[:n]


# --- certificates -------------------------------------------------------

OPENSSL_CONFIG = """\
[req]
distinguished_name = dn
prompt = no
[dn]
CN = placeholder
[authority]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[service]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature,keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = @names
[names]
"""


def openssl(*args):
    done = subprocess.run(["openssl", *args], capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], done.stderr))


def make_certificates(state, hosts):
    names = list(dict.fromkeys(hosts + ["localhost"]))
    config = OPENSSL_CONFIG + "".join(
        "DNS.%d = %s\n" % (i + 1, name) for i, name in enumerate(names))
    config += "IP.1 = 127.0.0.1\n"
    # Wine's certificate check compares the host only with the DNS names,
    # so the address is there once more, written as a name.
    config += "DNS.%d = 127.0.0.1\n" % (len(names) + 1)
    config_path = os.path.join(state, "openssl.cnf")
    with open(config_path, "w") as f:
        f.write(config)
    for prefix, authority in (("", "MarrowFields Test Authority"),
                              ("rogue-", "Untrusted Test Authority")):
        ca_key = os.path.join(state, prefix + "ca.key")
        ca_pem = os.path.join(state, prefix + "ca.pem")
        key = os.path.join(state, prefix + "server.key")
        csr = os.path.join(state, prefix + "server.csr")
        pem = os.path.join(state, prefix + "server.pem")
        # RSA rather than EC: every TLS stack under test (Wine's included)
        # takes it.
        openssl("req", "-x509", "-config", config_path, "-extensions",
                "authority", "-newkey", "rsa:2048", "-nodes", "-keyout",
                ca_key, "-out", ca_pem, "-days", "30", "-subj",
                "/CN=" + authority)
        openssl("req", "-new", "-config", config_path, "-newkey", "rsa:2048",
                "-nodes", "-keyout", key, "-out", csr, "-subj",
                "/CN=" + names[0])
        openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key,
                "-set_serial", str(random.randrange(1, 2**63)), "-days", "30",
                "-extfile", config_path, "-extensions", "service", "-out",
                pem)
    with open(os.path.join(state, "hosts"), "w") as f:
        f.write("\n".join(hosts) + "\n")
    # For a program that trusts only the system's bundle (the shipped
    # launcher): the same bundle with the test authority added, to mount
    # over the system's in a mount namespace of the test's own.
    with open(os.path.join(state, "ca.pem"), "rb") as f:
        authority = f.read()
    try:
        with open(SYSTEM_BUNDLE, "rb") as f:
            system = f.read()
    except OSError:
        system = b""
    with open(os.path.join(state, "bundle-with-test-ca.pem"), "wb") as f:
        f.write(system + b"\n" + authority)


# --- sessions -----------------------------------------------------------

class Closed(Exception):
    pass


class Reader:
    """Buffered reads from a socket, by line or by count."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = bytearray()

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise Closed()
        self.buffer += data

    def line(self, limit=HEAD_LIMIT):
        while True:
            end = self.buffer.find(b"\n")
            if end >= 0:
                line = bytes(self.buffer[:end + 1])
                del self.buffer[:end + 1]
                return line
            if len(self.buffer) > limit:
                raise Closed()
            self._fill()

    def exactly(self, n, progress=None):
        out = bytearray()
        while len(out) < n:
            if not self.buffer:
                self._fill()
            take = min(n - len(out), len(self.buffer))
            out += self.buffer[:take]
            del self.buffer[:take]
            if progress:
                progress(take)
        return bytes(out)

    def head(self):
        lines = []
        size = 0
        while True:
            line = self.line()
            size += len(line)
            if size > HEAD_LIMIT:
                raise Closed()
            if line in (b"\r\n", b"\n"):
                if not lines:
                    continue  # stray blank lines before a request
                return lines
            lines.append(line.rstrip(b"\r\n"))


def shut(sock):
    # shutdown, not close, wakes a thread blocked reading the socket.
    try:
        socket.socket.shutdown(sock, socket.SHUT_RDWR)
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


class Session:
    def __init__(self, number, script, daemon):
        self.number = number
        self.script = script
        self.created = time.monotonic()
        self.lock = threading.Condition()
        self.log = bytearray()
        self.heads = 0
        self.body_bytes = 0
        self.connects = 0
        self.connections = 0
        self.closed = 0
        self.sockets = set()
        self.ended = threading.Event()
        self.released = threading.Event()

        cert = script.get("cert", "test")
        prefix = {"test": "", "rogue": "rogue-"}[cert]
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(
            os.path.join(daemon.state, prefix + "server.pem"),
            os.path.join(daemon.state, prefix + "server.key"))
        self.tls.set_alpn_protocols(script.get("alpn", ["http/1.1"]))
        self.tls.sni_callback = self._on_server_name
        self.server_names = {}

        self.https = self._listen()
        self.proxy = self._listen()
        for listener, handler in ((self.https, self._serve_tls),
                                  (self.proxy, self._serve_proxy)):
            threading.Thread(target=self._accept, args=(listener, handler),
                             daemon=True).start()

    def _listen(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        self.sockets.add(listener)
        return listener

    def ports(self):
        return self.https.getsockname()[1], self.proxy.getsockname()[1]

    def end(self):
        self.ended.set()
        self.released.set()
        with self.lock:
            sockets = list(self.sockets)
            self.sockets.clear()
            self.lock.notify_all()
        for sock in sockets:
            shut(sock)

    def record(self, data):
        with self.lock:
            self.log += data
            self.lock.notify_all()

    def wait(self, predicate, seconds):
        with self.lock:
            return self.lock.wait_for(predicate, timeout=seconds)

    def _track(self, sock):
        with self.lock:
            if self.ended.is_set():
                raise Closed()
            self.sockets.add(sock)

    def _untrack(self, sock):
        with self.lock:
            self.sockets.discard(sock)
        shut(sock)

    def _accept(self, listener, handler):
        while not self.ended.is_set():
            try:
                sock, peer = listener.accept()
            except OSError:
                return
            threading.Thread(target=handler, args=(sock, peer),
                             daemon=True).start()

    def _next_connection(self):
        with self.lock:
            self.connections += 1
            return self.connections

    def _on_server_name(self, tls_socket, name, context):
        self.server_names[id(tls_socket)] = name

    # -- HTTPS ------------------------------------------------------------

    def _serve_tls(self, raw, peer):
        connection = self._next_connection()
        raw.settimeout(IO_TIMEOUT_S)
        # wrap_socket takes the descriptor over from raw.
        sock = self.tls.wrap_socket(raw, server_side=True,
                                    do_handshake_on_connect=False)
        try:
            self._track(sock)
        except Closed:
            shut(sock)
            return
        if self.script.get("handshake") == "stall":
            self.ended.wait()
            self._untrack(sock)
            return
        try:
            sock.do_handshake()
        except (OSError, ValueError) as error:
            reason = " ".join(str(error).split()) or type(error).__name__
            self.record(b"tls-failed %d %d %s\n" %
                        (connection, peer[1], reason.encode()))
            self._untrack(sock)
            return
        alpn = sock.selected_alpn_protocol() or "-"
        name = self.server_names.pop(id(sock), None) or "-"
        self.record(b"connection %d %d %s %s\n" %
                    (connection, peer[1], alpn.encode(), name.encode()))
        try:
            if alpn == "h2":
                return  # recorded; this fake cannot speak HTTP/2
            reader = Reader(sock)
            while not self.ended.is_set():
                if not self._exchange(connection, sock, reader):
                    return
        except (Closed, OSError, ValueError):
            return
        finally:
            self._untrack(sock)
            with self.lock:
                self.closed += 1
            self.record(b"closed %d\n" % connection)

    def _exchange(self, connection, sock, reader):
        """One request and its reply; False when the connection ends."""
        head = reader.head()
        with self.lock:
            self.heads += 1
            self.lock.notify_all()
        request_line, header_lines = head[0], head[1:]
        headers = []
        for line in header_lines:
            name, _, value = line.partition(b":")
            headers.append((name.strip().lower(), value.strip()))
        chunked = any(n == b"transfer-encoding" and b"chunked" in v.lower()
                      for n, v in headers)
        length = next((int(v) for n, v in headers if n == b"content-length"),
                      0)
        body = bytearray()
        complete = False
        if any(n == b"expect" and v.lower() == b"100-continue"
               for n, v in headers):
            sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")

        def progress(n):
            with self.lock:
                self.body_bytes += n
                self.lock.notify_all()

        try:
            if chunked:
                while True:
                    size = int(reader.line().split(b";")[0].strip(), 16)
                    if size == 0:
                        while reader.line() not in (b"\r\n", b"\n"):
                            pass  # trailers
                        break
                    body += reader.exactly(size, progress)
                    reader.line()
            elif length:
                body += reader.exactly(length, progress)
            complete = True
        finally:
            self.record(
                b"request %d %d %d %d %d\n" % (connection, chunked, complete,
                                               len(header_lines), len(body)) +
                request_line + b"\n" +
                b"".join(line + b"\n" for line in header_lines) +
                bytes(body) + b"\n")

        target = request_line.split(b" ")[1].decode("latin-1") \
            if request_line.count(b" ") >= 2 else "/"
        path = target.split("?")[0]
        # Inside a proxy tunnel Wine's WinHTTP writes the absolute form.
        if "://" in path:
            path = "/" + path.split("://", 1)[1].partition("/")[2]
        behaviour = self.script.get("routes", {}).get(path)
        if behaviour is None:
            behaviour = self.script.get(
                "default", {"status": 404, "body": "no such path\n"})
        client_closes = any(n == b"connection" and v.lower() == b"close"
                            for n, v in headers)
        codings = [v for n, v in headers if n == b"accept-encoding"]
        gzip_accepted = not codings or any(
            c.strip().split(b";")[0].lower() in (b"gzip", b"*")
            for v in codings for c in v.split(b","))
        keep = self._reply(sock, behaviour, gzip_accepted)
        return keep and not client_closes

    def _reply(self, sock, b, gzip_accepted=True):
        delay = b.get("delayHeadersMs")
        if delay and self.ended.wait(delay / 1000.0):
            return False
        status = b.get("status", 200)
        body = pattern(b["bodyBytes"]) if "bodyBytes" in b else \
            b.get("body", "").encode()
        headers = [(n.encode(), v.encode()) for n, v in b.get("headers", [])]
        coded = b.get("gzip")
        if coded is True or (coded == "ifAccepted" and gzip_accepted):
            body = gzip.compress(body)
            headers.append((b"Content-Encoding", b"gzip"))
        chunked = b.get("chunked", False)
        if chunked:
            headers.append((b"Transfer-Encoding", b"chunked"))
        elif b.get("contentLength", True):
            headers.append((b"Content-Length", b"%d" % len(body)))
        if b.get("close"):
            headers.append((b"Connection", b"close"))
        interim = b.get("interimReplies", 0)
        while interim:
            if self.ended.is_set():
                return False
            sock.sendall(b"HTTP/1.1 102 Processing\r\n\r\n" * 64)
            interim = max(interim - 64, 0) if interim > 0 else interim
        reason = b.get("reason", "Fake")
        head = b"HTTP/1.1 %d %s\r\n" % (status, reason.encode())
        head += b"".join(n + b": " + v + b"\r\n" for n, v in headers) + b"\r\n"
        sock.sendall(head)

        piece = b.get("chunkBytes", 16384)
        hold = b.get("holdAfterBytes")
        stop = b.get("stopAfterBytes")
        sent = 0
        while True:
            if hold is not None and sent == hold:
                hold = None
                self.released.wait()
                if self.ended.is_set():
                    return False
            if stop is not None and sent == stop:
                if b.get("stopMode", "close") == "hang":
                    self.ended.wait()
                return False
            if sent >= len(body):
                break
            end = len(body)
            for mark in (hold, stop):
                if mark is not None and mark > sent:
                    end = min(end, mark)
            data = body[sent:min(end, sent + piece)]
            sent += len(data)
            sock.sendall(b"%x\r\n%s\r\n" % (len(data), data) if chunked
                         else data)
        if chunked:
            # The last chunk and the end of the trailers go in one write
            # when there are none: some clients read no further than the
            # bytes at hand.
            if b.get("trailerLines", 0):
                sock.sendall(b"0\r\n")
                self._send_trailers(sock, b)
                sock.sendall(b"\r\n")
            else:
                sock.sendall(b"0\r\n\r\n")
        return not b.get("close")

    def _send_trailers(self, sock, b):
        lines = b.get("trailerLines", 0)
        if not lines:
            return
        width = max(b.get("trailerLineBytes", 1024), 8)
        # Many lines to a send, so that a flood is as fast as the client.
        per_send = max(1, min(64, 65536 // width))
        line = [b"X-T%02d: %s\r\n" % (i, b"t" * (width - 9))
                for i in range(per_send)]
        batch = b"".join(line)
        sent = 0
        while lines < 0 or sent < lines:
            if self.ended.is_set():
                raise Closed()
            count = per_send if lines < 0 else min(per_send, lines - sent)
            sock.sendall(batch if count == per_send else
                         b"".join(line[:count]))
            sent += count

    # -- CONNECT proxy ----------------------------------------------------

    def _serve_proxy(self, client, peer):
        connection = self._next_connection()
        try:
            self._track(client)
        except Closed:
            shut(client)
            return
        client.settimeout(IO_TIMEOUT_S)
        upstream = None
        try:
            reader = Reader(client)
            head = reader.head()
            method, _, rest = head[0].partition(b" ")
            target = rest.partition(b" ")[0]
            if method != b"CONNECT":
                self.record(b"proxy-request %s %s\n" % (method, target))
                client.sendall(b"HTTP/1.1 405 Method Not Allowed\r\n"
                               b"Content-Length: 0\r\nConnection: close\r\n\r\n")
                return
            self.record(b"connect %d %s\n" % (connection, target))
            with self.lock:
                turn = self.connects
                self.connects += 1
                self.lock.notify_all()
            proxy = self.script.get("proxy", {})
            if proxy.get("holdConnect"):
                self.released.wait()
                gap = proxy.get("releaseGapMs", 0) / 1000.0
                if self.ended.wait(turn * gap):
                    return
            refuse = proxy.get("status")
            if refuse:
                self._refuse(client, refuse, proxy)
                return
            # Whatever host was asked for, the tunnel ends at this session's
            # services: that is how tests reach them under their real names.
            upstream = socket.create_connection(("127.0.0.1", self.ports()[0]))
            self._track(upstream)
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            if reader.buffer:
                upstream.sendall(bytes(reader.buffer))
            pump = threading.Thread(target=self._pump,
                                    args=(upstream, client), daemon=True)
            pump.start()
            self._pump(client, upstream)
            pump.join()
        except (Closed, OSError, ValueError):
            return
        finally:
            self._untrack(client)
            if upstream is not None:
                self._untrack(upstream)

    def _refuse(self, client, status, proxy):
        endless = proxy.get("endless", False)
        chunked = proxy.get("chunked", False)
        size = proxy.get("bodyBytes", 0)
        head = b"HTTP/1.1 %d Refused\r\n" % status
        if proxy.get("headerFlood"):
            client.sendall(head)
            line = b"X-Flood: " + b"f" * 1000 + b"\r\n"
            while not self.ended.is_set():
                client.sendall(line * 64)
            return
        if status == 407:
            head += b'Proxy-Authenticate: Basic realm="fake"\r\n'
        if chunked:
            head += b"Transfer-Encoding: chunked\r\n"
        elif not endless:
            head += b"Content-Length: %d\r\n" % size
        client.sendall(head + b"Connection: close\r\n\r\n")
        block = pattern(65536)
        sent = 0
        while endless or sent < size:
            if self.ended.is_set():
                return
            piece = block if endless else block[:min(len(block), size - sent)]
            client.sendall(b"%x\r\n%s\r\n" % (len(piece), piece) if chunked
                           else piece)
            sent += len(piece)
        if chunked:
            client.sendall(b"0\r\n\r\n")

    @staticmethod
    def _pump(source, sink):
        try:
            while True:
                data = source.recv(65536)
                if not data:
                    break
                sink.sendall(data)
        except OSError:
            pass
        try:
            socket.socket.shutdown(sink, socket.SHUT_WR)
        except OSError:
            pass


# --- the daemon ---------------------------------------------------------

class Daemon:
    def __init__(self, state):
        self.state = state
        self.sessions = {}
        self.next_session = 0
        self.lock = threading.Lock()
        with open(os.path.join(state, "hosts")) as f:
            self.hosts = f.read().split()
        self.quitting = threading.Event()

    def run(self):
        control = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        control.bind(("127.0.0.1", 0))
        control.listen(64)
        control.settimeout(IDLE_EXIT_S)
        port_file = os.path.join(self.state, "control-port")
        with open(port_file + ".new", "w") as f:
            f.write("%d\n" % control.getsockname()[1])
        os.replace(port_file + ".new", port_file)
        while not self.quitting.is_set():
            try:
                sock, _ = control.accept()
            except socket.timeout:
                break
            threading.Thread(target=self._control, args=(sock,),
                             daemon=True).start()
        control.close()
        for session in list(self.sessions.values()):
            session.end()

    def _session(self, word):
        with self.lock:
            session = self.sessions.get(int(word))
        if session is None:
            raise KeyError("no session " + word)
        return session

    def _control(self, sock):
        sock.settimeout(IO_TIMEOUT_S)
        try:
            line = Reader(sock).line(limit=1 << 20).decode().strip()
            command, _, rest = line.partition(" ")
            try:
                answer = self._command(command, rest)
            except Exception as error:  # the test reads why
                answer = ("error %s: %s\n" % (type(error).__name__,
                                              " ".join(str(error).split())))
            sock.sendall(answer if isinstance(answer, bytes)
                         else answer.encode())
        except (Closed, OSError):
            pass
        finally:
            shut(sock)

    def _command(self, command, rest):
        words = rest.split()
        if command == "open":
            self._drop_stale_sessions()
            script = json.loads(rest)
            with self.lock:
                self.next_session += 1
                number = self.next_session
            session = Session(number, script, self)
            with self.lock:
                self.sessions[number] = session
            return "ok %d %d %d\n" % ((number,) + session.ports())
        if command == "log":
            session = self._session(words[0])
            with session.lock:
                log = bytes(session.log)
            return b"ok %d\n" % len(log) + log
        if command == "release":
            self._session(words[0]).released.set()
            return "ok\n"
        if command in ("wait-requests", "wait-body", "wait-connects",
                       "wait-closed"):
            session = self._session(words[0])
            want, ms = int(words[1]), int(words[2])
            count = {"wait-requests": lambda: session.heads,
                     "wait-body": lambda: session.body_bytes,
                     "wait-connects": lambda: session.connects,
                     "wait-closed": lambda: session.closed}[command]
            met = session.wait(lambda: count() >= want, ms / 1000.0)
            return "%s %d\n" % ("ok" if met else "timeout", count())
        if command == "close":
            with self.lock:
                session = self.sessions.pop(int(words[0]), None)
            if session:
                session.end()
            return "ok\n"
        if command == "hosts":
            return "ok %s\n" % " ".join(self.hosts)
        if command == "ping":
            return "ok\n"
        if command == "quit":
            self.quitting.set()
            # Wake the accept loop.
            try:
                port = int(read_port(self.state))
                socket.create_connection(("127.0.0.1", port), 1).close()
            except (OSError, ValueError):
                pass
            return "ok\n"
        raise ValueError("unknown command " + command)

    def _drop_stale_sessions(self):
        now = time.monotonic()
        with self.lock:
            stale = [n for n, s in self.sessions.items()
                     if now - s.created > SESSION_LIFETIME_S]
            ended = [self.sessions.pop(n) for n in stale]
        for session in ended:
            session.end()


# --- command line -------------------------------------------------------

def read_port(state):
    with open(os.path.join(state, "control-port")) as f:
        return f.read().strip()


def ask(state, line, timeout=5):
    with socket.create_connection(("127.0.0.1", int(read_port(state))),
                                  timeout) as sock:
        sock.sendall(line.encode() + b"\n")
        return sock.makefile("rb").read().decode()


def alive(pid, state):
    """Whether pid is still this state's daemon (and not a process that
    got its number later)."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            args = f.read().split(b"\0")
        # The daemon's parent is gone, so once it exits it lingers as a
        # zombie until init reaps it; a zombie has no command line.
        return b"serve" in args and state.encode() in args
    except OSError:
        return False


def stop(state):
    pid_file = os.path.join(state, "daemon.pid")
    try:
        ask(state, "quit")
    except (OSError, ValueError):
        pass
    try:
        with open(pid_file) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        pid = None
    if pid:
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if not alive(pid, state):
                break
            time.sleep(0.05)
        else:
            if alive(pid, state):
                try:
                    os.kill(pid, 9)
                except OSError:
                    pass
    for name in ("control-port", "daemon.pid"):
        try:
            os.remove(os.path.join(state, name))
        except OSError:
            pass


def start(state, hosts):
    os.makedirs(state, exist_ok=True)
    stop(state)
    make_certificates(state, hosts)
    with open(os.path.join(state, "daemon.log"), "w") as log:
        daemon = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "serve", "--dir",
             state], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            start_new_session=True, close_fds=True)
    with open(os.path.join(state, "daemon.pid"), "w") as f:
        f.write("%d\n" % daemon.pid)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if daemon.poll() is not None:
            break
        try:
            if ask(state, "ping").startswith("ok"):
                print("fake services: control port", read_port(state))
                return 0
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    with open(os.path.join(state, "daemon.log")) as f:
        sys.stderr.write(f.read())
    sys.stderr.write("fake services did not start\n")
    return 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=["start", "stop", "serve"])
    parser.add_argument("--dir", required=True)
    parser.add_argument("--host", action="append", default=[])
    args = parser.parse_args()
    state = os.path.abspath(args.dir)
    if args.command == "start":
        hosts = args.host or ["scores.marrowfields.example",
                              "coop.marrowfields.example"]
        return start(state, hosts)
    if args.command == "stop":
        stop(state)
        return 0
    Daemon(state).run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
