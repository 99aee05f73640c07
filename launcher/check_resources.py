#!/usr/bin/env python3
"""Checks the resources a Windows program ships with: an icon group with
every size from 16 to 256 pixels, and the version resource's strings.

    check_resources.py EXE NAME=VALUE...   e.g. CompanyName=MarrowFields
                                           icon-sizes=16,32,256: exactly these

Reads the PE file's resource section itself; needs nothing from Windows.
"""

import struct
import sys

RT_ICON, RT_GROUP_ICON, RT_VERSION = 3, 14, 16
WANT_SIZES_PX = {16, 24, 32, 48, 256}


def sections(data):
    at = struct.unpack_from("<I", data, 0x3C)[0]
    count, optsize = struct.unpack_from("<H", data, at + 6)[0], struct.unpack_from("<H", data, at + 20)[0]
    opt = at + 24
    magic = struct.unpack_from("<H", data, opt)[0]
    dirs = opt + (112 if magic == 0x20B else 96)
    rva, size = struct.unpack_from("<II", data, dirs + 8 * 2)  # the resource table
    table = []
    for i in range(count):
        h = opt + optsize + 40 * i
        vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, h + 8)
        table.append((vaddr, max(vsize, rawsize), rawptr))
    def offset(r):
        for vaddr, length, rawptr in table:
            if vaddr <= r < vaddr + length:
                return rawptr + r - vaddr
        raise ValueError("address %#x in no section" % r)
    return offset, offset(rva)


def resources(data):
    """{type: {id: bytes}} for the first language of each entry."""
    offset, base = sections(data)
    def entries(at):
        named, ids = struct.unpack_from("<HH", data, at + 12)
        for i in range(named + ids):
            key, value = struct.unpack_from("<II", data, at + 16 + 8 * i)
            yield key, value
    out = {}
    for rtype, sub in entries(base):
        for rid, sub2 in entries(base + (sub & 0x7FFFFFFF)):
            if not sub2 & 0x80000000:
                continue
            _, leaf = next(entries(base + (sub2 & 0x7FFFFFFF)))
            rva, size = struct.unpack_from("<II", data, base + leaf)
            out.setdefault(rtype, {})[rid] = data[offset(rva):offset(rva) + size]
    return out


def version_strings(blob):
    """The StringFileInfo values of a VS_VERSIONINFO block."""
    found = {}
    def walk(at, end, depth):
        while at + 6 <= end:
            length, value_length, kind = struct.unpack_from("<HHH", blob, at)
            if length == 0:
                break
            key_end = at + 6
            while blob[key_end:key_end + 2] != b"\0\0":
                key_end += 2
            key = blob[at + 6:key_end].decode("utf-16-le")
            value_at = (key_end + 2 + 3) & ~3
            if depth == 3:  # VS_VERSIONINFO / StringFileInfo / table / String
                value = blob[value_at:value_at + 2 * value_length]
                found[key] = value.decode("utf-16-le").split("\0", 1)[0]
            else:
                children = value_at + (value_length if kind == 0 else 2 * value_length)
                children = (children + 3) & ~3
                if depth == 0 or key == "StringFileInfo" or depth == 2:
                    walk(children, at + length, depth + 1)
            at = (at + length + 3) & ~3
    walk(0, len(blob), 0)
    return found


def main():
    exe, wants = sys.argv[1], dict(a.split("=", 1) for a in sys.argv[2:])
    data = open(exe, "rb").read()
    res = resources(data)
    problems = []
    groups = res.get(RT_GROUP_ICON, {})
    if not groups:
        problems.append("no icon")
    else:
        group = groups[min(groups)]
        count = struct.unpack_from("<H", group, 4)[0]
        sizes = {group[6 + 14 * i] or 256 for i in range(count)}
        if not WANT_SIZES_PX <= sizes:
            problems.append("icon sizes %s lack %s" % (sorted(sizes), sorted(WANT_SIZES_PX - sizes)))
        for i in range(count):
            image_id = struct.unpack_from("<H", group, 6 + 14 * i + 12)[0]
            if image_id not in res.get(RT_ICON, {}):
                problems.append("icon image %d missing" % image_id)
    exact = wants.pop("icon-sizes", None)
    if exact is not None and groups and sizes != {int(n) for n in exact.split(",")}:
        problems.append("icon sizes %s, not %s" % (sorted(sizes), exact))
    versions = res.get(RT_VERSION, {})
    strings = version_strings(next(iter(versions.values()))) if versions else {}
    for key, value in wants.items():
        if strings.get(key) != value:
            problems.append("%s is %r, not %r" % (key, strings.get(key), value))
    if not versions:
        problems.append("no version resource")
    if problems:
        sys.exit("%s: %s" % (exe, "; ".join(problems)))
    print("%s: icon %s px; %s" % (exe, sorted(sizes), strings))


if __name__ == "__main__":
    main()
