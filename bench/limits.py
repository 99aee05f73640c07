#!/usr/bin/env python3
"""What a local program that holds many connections does to the launcher's
server, at the descriptor limit and at the thread limit. Prints figures;
asserts nothing; CI does not run it. Loopback only; every phase is bounded
in connections and in time (about four minutes for all of them).

    python3 bench/limits.py [--launcher build/linux/launcher/marrowfields]
                            [--nofile 1024] [--nproc 64] [phase ...]

Phases (all by default):
  keepalive  under `prlimit --nofile`: holders each send one GET, read the
             reply and stay idle until one is no longer answered; then a
             new client's GET is timed, and the server's CPU use over 5 s
             while held
  refresh    the same, but the holders send a GET every 40 s (inside the
             idle time-out); the new client waits at most 100 s
  noread     limit + 50 GETs of a 16 MiB file whose replies are never read
             (no write time-out); a new client waits at most 60 s
  silent     limit + 50 connections that send nothing, kept up (reconnected
             when closed); a new client's GET is timed
  trickle    the same with one header byte every 4 s
  threads    the launcher as `nobody` under `prlimit --nproc`: keep-alive
             holders until one is closed unanswered; a new client retries
             every second until answered, then the holders close and one
             more GET is timed

Run it as root: it raises its own descriptor limit, and the thread phase
needs `setpriv` to drop to `nobody` (root ignores RLIMIT_NPROC). The
thread limit counts every task of the user, so no other process should run
as `nobody` meanwhile.
"""
import argparse
import glob
import os
import pwd
import resource
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICK = os.sysconf("SC_CLK_TCK")

SHELL = """#!/bin/sh
printf '%s\\n' "$@" >"$MF_BENCH_WORK/shell-args.tmp"
mv "$MF_BENCH_WORK/shell-args.tmp" "$MF_BENCH_WORK/shell-args"
read -r _ <"$MF_BENCH_WORK/shell-fifo"
"""


class Launcher:
    """The launcher on a one-page game folder with a shell that waits."""

    def __init__(self, binary, prefix, as_nobody):
        self.work = tempfile.mkdtemp(prefix="mf-limits.")
        os.chmod(self.work, 0o755)
        install = os.path.join(self.work, "install")
        os.makedirs(os.path.join(install, "game"))
        os.makedirs(os.path.join(install, "runtime", "Release"))
        os.makedirs(os.path.join(self.work, "appdata"))
        with open(os.path.join(install, "game", "index.html"), "w") as f:
            f.write("<!doctype html><title>bench</title>\n")
        with open(os.path.join(install, "game", "big.5e1f.bin"), "wb") as f:
            f.truncate(16 << 20)
        shutil.copy(binary, os.path.join(install, "marrowfields"))
        shell = os.path.join(install, "runtime", "Release", "cefclient.exe")
        with open(shell, "w") as f:
            f.write(SHELL)
        os.chmod(shell, 0o755)
        self.fifo = os.path.join(self.work, "shell-fifo")
        os.mkfifo(self.fifo)
        if as_nobody:
            user = pwd.getpwnam("nobody")
            for path in [self.work, os.path.join(self.work, "appdata"), self.fifo]:
                os.chown(path, user.pw_uid, user.pw_gid)
            prefix = prefix + ["setpriv", "--reuid=nobody", "--regid=nogroup",
                               "--clear-groups"]
        env = dict(os.environ, MF_BENCH_WORK=self.work,
                   AppData=os.path.join(self.work, "appdata"))
        self.log = open(os.path.join(self.work, "launcher.log"), "w")
        self.proc = subprocess.Popen(
            prefix + [os.path.join(install, "marrowfields"), "--offline"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT)
        args = os.path.join(self.work, "shell-args")
        for _ in range(200):
            if os.path.exists(args):
                break
            if self.proc.poll() is not None:
                sys.exit("the launcher ended: " + open(self.log.name).read())
            time.sleep(0.05)
        url = [l for l in open(args).read().split() if l.startswith("--url=")][0]
        self.port = int(url.split(":")[2].split("/")[0])
        # prlimit and setpriv exec the launcher: the pid is its own.
        self.pid = self.proc.pid

    def fds(self):
        return len(os.listdir(f"/proc/{self.pid}/fd"))

    def threads(self):
        return len(os.listdir(f"/proc/{self.pid}/task"))

    def cpu_ticks(self):
        fields = open(f"/proc/{self.pid}/stat").read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])

    def switches(self):
        out = {}
        for task in glob.glob(f"/proc/{self.pid}/task/*"):
            try:
                status = open(task + "/status").read()
            except OSError:
                continue
            for line in status.splitlines():
                if line.startswith("voluntary_ctxt_switches"):
                    out[os.path.basename(task)] = int(line.split()[1])
        return out

    def stop(self):
        try:
            fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
            os.write(fd, b"stop\n")
            os.close(fd)
        except OSError:
            pass
        try:
            status = self.proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            status = self.proc.wait()
        self.log.close()
        tail = open(self.log.name).read().strip()
        shutil.rmtree(self.work, ignore_errors=True)
        return status, tail


def request(port):
    return (f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n\r\n").encode()


def connect(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    s.connect(("127.0.0.1", port))
    return s


class Reader:
    """Collects one reply on a socket; `state` is None until the reply is
    whole ('answered'), or the connection ends first ('closed'/'reset')."""

    def __init__(self, sock):
        self.sock, self.data, self.state = sock, b"", None

    def feed(self):
        try:
            chunk = self.sock.recv(65536)
        except ConnectionResetError:
            self.state = "reset"
            return
        except BlockingIOError:
            return
        if not chunk:
            self.state = "closed"
            return
        self.data += chunk
        head, sep, body = self.data.partition(b"\r\n\r\n")
        if sep:
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value)
            if len(body) >= length:
                self.state = "answered:" + head.split(b"\r\n")[0].decode()
                self.data = b""


def readable(socks, timeout):
    """The sockets of `socks` ready to read (select() stops at fd 1024)."""
    poller = select.poll()
    by_fd = {}
    for sock in socks:
        poller.register(sock, select.POLLIN)
        by_fd[sock.fileno()] = sock
    return [by_fd[fd] for fd, _ in poller.poll(timeout * 1000)]


def await_replies(readers, deadline, on_tick=None):
    """Waits until every reader is done or the deadline passes."""
    while time.monotonic() < deadline:
        pending = [r for r in readers if r.state is None]
        if not pending:
            return
        ready = readable([r.sock for r in pending],
                         min(0.2, max(0, deadline - time.monotonic())))
        for r in pending:
            if r.sock in ready:
                r.feed()
        if on_tick:
            on_tick()


def get(sock, port, timeout):
    sock.setblocking(False)
    start = time.monotonic()
    try:
        sock.sendall(request(port))
    except OSError as e:
        return "send failed: " + e.strerror, 0.0
    r = Reader(sock)
    await_replies([r], start + timeout)
    return r.state or "no reply", time.monotonic() - start


def fill_keepalive(launcher, limit, answer_timeout):
    """Holders until one is not answered; the holders and the one left."""
    holders = []
    slowest = 0.0
    t0 = time.monotonic()
    while len(holders) < limit:
        s = connect(launcher.port)
        state, took = get(s, launcher.port, answer_timeout)
        if not state.startswith("answered"):
            print(f"  {len(holders)} holders answered in "
                  f"{time.monotonic() - t0:.2f} s; the next: {state} "
                  f"(server: {launcher.fds()} fds, {launcher.threads()} threads)")
            return holders, s, state
        slowest = max(slowest, took)
        holders.append(s)
    # A server that sheds idle connections when it runs short never lets
    # the holders meet a limit: say how many it ended, and how long the
    # slowest GET waited for it.
    ended = sum(1 for h in readable(holders, 0.5) if h.recv(1) == b"")
    print(f"  {len(holders)} holders answered, no limit met; the slowest in "
          f"{slowest * 1000:.0f} ms; {ended} of them ended by the server "
          f"(server: {launcher.fds()} fds)")
    return holders, None, None


def cpu_while_held(launcher, seconds=5.0):
    before, sw0 = launcher.cpu_ticks(), launcher.switches()
    time.sleep(seconds)
    after, sw1 = launcher.cpu_ticks(), launcher.switches()
    wakes = sorted(((sw1.get(t, 0) - sw0.get(t, 0)) for t in sw1), reverse=True)
    print(f"  while held, over {seconds:.0f} s: CPU {(after - before) / TICK * 1000:.0f} ms "
          f"({(after - before) / TICK / seconds * 100:.2f} %), busiest thread "
          f"{wakes[0] / seconds:.0f} wake-ups/s, the rest {sum(wakes[1:]):d} in all")


def probe(launcher, timeout, on_tick=None, label="a new client's GET"):
    s = connect(launcher.port)
    s.setblocking(False)
    start = time.monotonic()
    s.sendall(request(launcher.port))
    r = Reader(s)
    await_replies([r], start + timeout, on_tick)
    took = time.monotonic() - start
    print(f"  {label}: {r.state or 'no reply'} after {took:.2f} s "
          f"(server: {launcher.fds()} fds, {launcher.threads()} threads)")
    s.close()
    return r.state, took


def phase_keepalive(args, refresh):
    launcher = Launcher(args.launcher, ["prlimit", f"--nofile={args.nofile}"], False)
    print(f"  idle server: {launcher.fds()} fds, {launcher.threads()} threads")
    holders, left, _ = fill_keepalive(launcher, args.nofile + 200, 1.0)
    filled = time.monotonic()
    cpu_while_held(launcher)
    last = [filled]

    def refresh_holders():
        # Each holder asks again inside the 45 s idle time-out.
        if not refresh or time.monotonic() - last[0] < 40:
            return
        last[0] = time.monotonic()
        answered = 0
        for h in holders:
            if get(h, launcher.port, 2.0)[0].startswith("answered"):
                answered += 1
        print(f"  refreshed: {answered} of {len(holders)} holders answered")

    timeout = 100 if refresh else 75
    probe(launcher, timeout, refresh_holders)
    if left is not None:
        r = Reader(left)
        await_replies([r], time.monotonic() + 1)
        print(f"  the connection left unanswered at the fill, looked at "
              f"{time.monotonic() - filled:.1f} s after the fill: "
              f"{r.state or 'no reply yet'}")
        left.close()
    for h in holders:
        h.close()
    print("  launcher:", launcher.stop())


def phase_noread(args):
    """Holders that ask for a file larger than the socket buffers and read
    none of it: the server blocks in send, which has no time-out."""
    launcher = Launcher(args.launcher, ["prlimit", f"--nofile={args.nofile}"], False)
    text = (f"GET /big.5e1f.bin HTTP/1.1\r\nHost: 127.0.0.1:{launcher.port}"
            "\r\n\r\n").encode()
    holders = []
    t0 = time.monotonic()
    for _ in range(args.nofile + 50):
        s = connect(launcher.port)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(text)
        holders.append(s)
    time.sleep(2)
    print(f"  {len(holders)} non-reading GETs of a 16 MiB file sent in "
          f"{time.monotonic() - t0:.2f} s (server: {launcher.fds()} fds, "
          f"{launcher.threads()} threads)")
    cpu_while_held(launcher)
    probe(launcher, 60)
    for h in holders:
        h.close()
    probe(launcher, 10, label="a GET just after the holders closed")
    print("  launcher:", launcher.stop())


def phase_slow(args, trickle):
    """Connections that send nothing (or a byte every 4 s), reconnected when
    the server ends them, limit + 50 of them."""
    launcher = Launcher(args.launcher, ["prlimit", f"--nofile={args.nofile}"], False)
    count = args.nofile + 50
    text = request(launcher.port)
    holders = {}  # socket -> [connected at, bytes sent, last send]

    def open_one():
        s = connect(launcher.port)
        s.setblocking(False)
        now = time.monotonic()
        if trickle:
            s.send(text[:1])
        holders[s] = [now, 1 if trickle else 0, now]

    lived = []

    def tend():
        now = time.monotonic()
        ready = readable(list(holders), 0)
        for s in ready:
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                lived.append(now - holders.pop(s)[0])
                s.close()
                open_one()
        if trickle:
            for s, h in holders.items():
                if now - h[2] >= 4 and h[1] < len(text):
                    try:
                        s.send(text[h[1]:h[1] + 1])
                    except OSError:
                        pass
                    h[1] += 1
                    h[2] = now

    t0 = time.monotonic()
    for _ in range(count):
        open_one()
    print(f"  {count} {'trickling' if trickle else 'silent'} connections opened in "
          f"{time.monotonic() - t0:.2f} s (server: {launcher.fds()} fds)")
    probe(launcher, 30, tend)
    probe(launcher, 30, tend, "another, later")
    ended = sorted(lived)
    if ended:
        print(f"  {len(ended)} held connections ended by the server meanwhile, "
              f"lasting {ended[0]:.1f}-{ended[-1]:.1f} s (median {ended[len(ended) // 2]:.1f})")
    for s in holders:
        s.close()
    print("  launcher:", launcher.stop())


def phase_threads(args):
    busy = [p for p in os.listdir("/proc") if p.isdigit()
            and os.stat("/proc/" + p).st_uid == pwd.getpwnam("nobody").pw_uid]
    if busy:
        print(f"  {len(busy)} processes already run as nobody; the limit counts them")
    launcher = Launcher(args.launcher, ["prlimit", f"--nproc={args.nproc}"], True)
    print(f"  idle server: {launcher.fds()} fds, {launcher.threads()} threads "
          f"(limit {args.nproc} tasks for the user)")
    holders, left, state = fill_keepalive(launcher, args.nproc + 50, 2.0)
    if left is not None:
        left.close()
    start = time.monotonic()
    tries = []
    while time.monotonic() - start < 60:
        s = connect(launcher.port)
        state, took = get(s, launcher.port, 2.0)
        s.close()
        tries.append(state)
        if state.startswith("answered"):
            break
        time.sleep(1)
    kinds = {k: tries.count(k) for k in set(tries)}
    print(f"  a new client every second while held: {kinds}; first answered "
          f"{time.monotonic() - start:.1f} s after the fill "
          f"(server: {launcher.threads()} threads)")
    for h in holders:
        h.close()
    probe(launcher, 10, label="a GET just after the holders closed")
    print("  launcher:", launcher.stop())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--launcher",
                        default=os.path.join(ROOT, "build/linux/launcher/marrowfields"))
    parser.add_argument("--nofile", type=int, default=1024)
    parser.add_argument("--nproc", type=int, default=64)
    parser.add_argument("phases", nargs="*",
                        default=["keepalive", "refresh", "noread", "silent", "trickle",
                                 "threads"])
    args = parser.parse_args()
    # The clients need more descriptors than the server is given.
    resource.setrlimit(resource.RLIMIT_NOFILE, (args.nofile * 4, args.nofile * 4))
    print(f"load {open('/proc/loadavg').read().split()[0]} on {os.cpu_count()} cores, "
          f"somaxconn {open('/proc/sys/net/core/somaxconn').read().strip()}")
    for name in args.phases:
        print(f"{name}:")
        t = time.monotonic()
        {"keepalive": lambda: phase_keepalive(args, False),
         "refresh": lambda: phase_keepalive(args, True),
         "noread": lambda: phase_noread(args),
         "silent": lambda: phase_slow(args, False),
         "trickle": lambda: phase_slow(args, True),
         "threads": lambda: phase_threads(args)}[name]()
        print(f"  ({time.monotonic() - t:.0f} s)")


if __name__ == "__main__":
    main()
