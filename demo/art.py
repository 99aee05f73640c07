#!/usr/bin/env python3
"""Draws the demo game's seed sprite and synthesises its chime, and draws
the launcher's default icon.

    art.py OUT_DIR          writes OUT_DIR/seed.png and OUT_DIR/chime.wav
    art.py --icon FILE.ico  writes the icon: the seed on a dark field, in
                            every size Explorer and the taskbar ask for

Standard library only, and deterministic: the same source gives the same
bytes, so the content-hashed names the install gives these files change
only when the art does.
"""

import math
import os
import struct
import sys
import wave
import zlib

SPRITE_PX = 64
ICON_SIZES_PX = (16, 20, 24, 32, 40, 48, 64, 128, 256)
CHIME_RATE_HZ = 22050
CHIME_S = 1.6


def png(width, height, rgba_rows):
    def chunk(kind, data):
        body = kind + data
        return (struct.pack(">I", len(data)) + body +
                struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF))

    # Filter type 0 (none) in front of every row.
    raw = b"".join(b"\0" + bytes(row) for row in rgba_rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def seed_sprite():
    """A glowing seed: a warm core in a soft halo, on transparency."""
    rows = []
    c = (SPRITE_PX - 1) / 2
    for y in range(SPRITE_PX):
        row = bytearray()
        for x in range(SPRITE_PX):
            # An upright ellipse, a little pointed towards the top.
            dx = (x - c) / (SPRITE_PX * 0.30)
            dy = (y - c) / (SPRITE_PX * 0.42)
            dx *= 1 + max(0.0, -dy) * 0.35
            d = math.hypot(dx, dy)
            core = max(0.0, 1 - d)
            halo = math.exp(-d * d * 2.2)
            r = min(255, int(150 + 105 * halo + 40 * core))
            g = min(255, int(90 + 120 * core ** 0.7))
            b = min(255, int(50 + 90 * core ** 2))
            a = min(255, int(255 * max(core ** 0.5, halo * 0.55)))
            row += bytes((r, g, b, a))
        rows.append(row)
    return png(SPRITE_PX, SPRITE_PX, rows)


def chime_samples():
    """A soft bell: a few inharmonic partials, each dying away."""
    partials = ((523.25, 1.0, 3.0), (1046.5, 0.45, 4.5), (1567.98, 0.25, 6.0),
                (2637.0, 0.12, 9.0))
    n = int(CHIME_RATE_HZ * CHIME_S)
    out = bytearray()
    for i in range(n):
        t = i / CHIME_RATE_HZ
        attack = min(1.0, t / 0.004)
        v = sum(a * math.exp(-t * decay) * math.sin(2 * math.pi * f * t)
                for f, a, decay in partials)
        out += struct.pack("<h", int(max(-1.0, min(1.0, 0.35 * attack * v))
                                     * 32767))
    return bytes(out)


def icon_image(size):
    """The seed glowing on a rounded dark tile, drawn at `size` pixels with
    4x4 supersampling, so small sizes stay crisp rather than scaled down."""
    sub = 4
    rows = []
    c = size / 2
    radius = size * 0.18  # of the tile's corners
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(sub):
                for sx in range(sub):
                    px = x + (sx + 0.5) / sub
                    py = y + (sy + 0.5) / sub
                    # Inside the rounded tile?
                    qx = max(abs(px - c) - (c - radius), 0.0)
                    qy = max(abs(py - c) - (c - radius), 0.0)
                    if math.hypot(qx, qy) > radius:
                        continue
                    # The tile: a deep green field, lighter towards the top.
                    t = py / size
                    r, g, b = 20 + 20 * (1 - t), 46 + 30 * (1 - t), 28 + 10 * (1 - t)
                    # The seed, as on the sprite, centred and upright.
                    dx = (px - c) / (size * 0.22)
                    dy = (py - c * 1.04) / (size * 0.31)
                    dx *= 1 + max(0.0, -dy) * 0.35
                    d = math.hypot(dx, dy)
                    core = max(0.0, 1 - d)
                    halo = math.exp(-d * d * 2.2)
                    glow = max(core ** 0.5, halo * 0.55)
                    sr = min(255, 150 + 105 * halo + 40 * core)
                    sg = min(255, 90 + 120 * core ** 0.7)
                    sb = min(255, 50 + 90 * core ** 2)
                    r += (sr - r) * glow
                    g += (sg - g) * glow
                    b += (sb - b) * glow
                    acc[0] += r
                    acc[1] += g
                    acc[2] += b
                    acc[3] += 255
            n = sub * sub
            alpha = acc[3] / n
            if alpha == 0:
                row += bytes(4)
                continue
            cover = acc[3] / 255
            row += bytes((int(acc[0] / cover), int(acc[1] / cover),
                          int(acc[2] / cover), int(alpha)))
        rows.append(row)
    return png(size, size, rows)


def icon_file(sizes=ICON_SIZES_PX):
    """An .ico holding one PNG image per size (Windows Vista and later read
    PNG entries at every size)."""
    images = [icon_image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(sizes, images):
        # A width or height of 256 is written as 0.
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32,
                           len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--icon":
        with open(sys.argv[2], "wb") as f:
            f.write(icon_file())
        return
    if len(sys.argv) != 2:
        sys.exit("usage: art.py OUT_DIR | art.py --icon FILE.ico")
    out = sys.argv[1]
    with open(os.path.join(out, "seed.png"), "wb") as f:
        f.write(seed_sprite())
    with wave.open(os.path.join(out, "chime.wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(CHIME_RATE_HZ)
        w.writeframes(chime_samples())


if __name__ == "__main__":
    main()
