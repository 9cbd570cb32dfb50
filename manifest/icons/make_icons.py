#!/usr/bin/env python3
"""Draws Ravlo's icon artwork and writes it as PNG files into this folder.

The icon is a dark rounded square holding a white ring around a red record
dot. The application icon comes in six sizes; the tray blinks between the
64-pixel picture with the dot ("tray-dot.png") and without it ("tray-ring.png").
Only the standard library is used, so the script runs anywhere:

    python3 manifest/icons/make_icons.py
"""

import math
import os
import struct
import zlib

GREY = (23, 23, 23)
WHITE = (255, 255, 255)
RED = (239, 68, 68)

# Geometry on a 64-pixel canvas; other sizes scale it.
MARGIN = 2.0
CORNER_RADIUS = 15.0
RING_OUTER = 21.0
RING_INNER = 15.0
DOT_RADIUS = 11.0

APP_SIZES = (16, 24, 32, 48, 64, 256)


def colour_at(x, y, with_dot):
    """Colour of one point of the 64-pixel canvas, or None outside the icon."""
    lo, hi = MARGIN, 64.0 - MARGIN
    if not (lo <= x <= hi and lo <= y <= hi):
        return None
    # Distance into the rounded corners.
    cx = min(max(x, lo + CORNER_RADIUS), hi - CORNER_RADIUS)
    cy = min(max(y, lo + CORNER_RADIUS), hi - CORNER_RADIUS)
    if math.hypot(x - cx, y - cy) > CORNER_RADIUS:
        return None
    r = math.hypot(x - 32.0, y - 32.0)
    if with_dot and r <= DOT_RADIUS:
        return RED
    if RING_INNER <= r <= RING_OUTER:
        return WHITE
    return GREY


def render(size, with_dot):
    """RGBA rows of the picture at the given size, anti-aliased by supersampling."""
    samples = 8 if size < 128 else 4
    scale = 64.0 / size
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            red = green = blue = covered = 0
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * scale
                    y = (py + (sy + 0.5) / samples) * scale
                    colour = colour_at(x, y, with_dot)
                    if colour is None:
                        continue
                    covered += 1
                    red += colour[0]
                    green += colour[1]
                    blue += colour[2]
            if covered == 0:
                row += bytes(4)
            else:
                alpha = round(255 * covered / (samples * samples))
                row += bytes((round(red / covered), round(green / covered), round(blue / covered), alpha))
        rows.append(bytes(row))
    return rows


def png_bytes(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, not interlaced
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    outputs = [(f"ravlo-{size}.png", size, True) for size in APP_SIZES]
    outputs += [("tray-dot.png", 64, True), ("tray-ring.png", 64, False)]
    for name, size, with_dot in outputs:
        with open(os.path.join(here, name), "wb") as out:
            out.write(png_bytes(size, render(size, with_dot)))
        print(name)


if __name__ == "__main__":
    main()
