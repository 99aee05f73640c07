#!/usr/bin/env python3
"""Sums the samples of `perf script` (from `perf record -g`) by the system
call each was taken in, and by user-space function for the rest, so a
profile of the server says which calls its time goes to.

    perf record -g -e cpu-clock -F 2999 -p PID -o perf.data -- sleep 6
    perf script -i perf.data > perf.txt
    python3 bench/perf_by_syscall.py perf.txt
"""
import collections
import re
import sys

SYSCALL = re.compile(r"(__x64_sys_\w+|__do_sys_\w+|__se_sys_\w+|__sys_\w+)")


def main(path):
    counts = collections.Counter()
    total = 0
    frames = []

    def flush():
        nonlocal total
        if not frames:
            return
        total += 1
        key = None
        for frame in frames:  # leaf first; the outermost entry wins
            m = SYSCALL.search(frame)
            if m:
                key = "kernel " + re.sub(r"^(__x64_sys_|__do_sys_|__se_sys_|__sys_)", "", m.group(1))
        if key is None:
            leaf = frames[0].split()
            if "[kernel.kallsyms]" in frames[0]:
                key = "kernel, outside a system call (interrupts, scheduler)"
            else:
                key = "user " + (re.sub(r"\+0x[0-9a-f]+$", "", leaf[1]) if len(leaf) > 1 else "?")
        counts[key] += 1

    for line in open(path, errors="replace"):
        if not line.strip():
            flush()
            frames.clear()
        elif line[0] in " \t":
            frames.append(line.strip())
    flush()
    if total == 0:
        print("no samples")
        return
    user = sum(v for k, v in counts.items() if k.startswith("user"))
    print(f"{total} samples, {100 * user / total:.1f}% in user space")
    for key, n in counts.most_common(25):
        print(f"{100 * n / total:6.1f}%  {key}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
