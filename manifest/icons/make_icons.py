#!/usr/bin/env python3
"""Draws Ravlo's icon artwork and writes it as PNG files into this folder.

The application icon ("ravlo-<size>.png", six sizes) is the brand mark of
the pages' title bar in white on a dark rounded square: a rounded outline,
a ring and a small dot in the middle. It is also the tray's idle picture, so
it must not look like recording: it has no red in it. While recording, the
tray blinks between a white ring around a red record dot ("tray-dot.png")
and the ring alone ("tray-ring.png"), both 64 pixels.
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

# The brand mark is drawn on a 24-unit box (title bar: a rounded square at
# 2.75 of 18.5 with corner radius 5, a circle of radius 5, a dot of radius
# 1.5, strokes 1.5 wide); here it fills the 64-pixel canvas.
MARK_SCALE = 64.0 / 24.0
MARK_SQUARE_LO = 2.75 * MARK_SCALE
MARK_SQUARE_HI = (2.75 + 18.5) * MARK_SCALE
MARK_CORNER = 5.0 * MARK_SCALE
MARK_CIRCLE = 5.0 * MARK_SCALE
MARK_DOT = 1.5 * MARK_SCALE
MARK_STROKE = 1.5 * MARK_SCALE

APP_SIZES = (16, 24, 32, 48, 64, 256)


def rounded_square_distance(x, y, lo, hi, radius):
    """Signed distance from a rounded square's edge; negative inside."""
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    if cx == x or cy == y:
        # Beside a straight edge: the nearest edge decides.
        return -min(x - lo, hi - x, y - lo, hi - y)
    return math.hypot(x - cx, y - cy) - radius


def brand_mark_at(x, y):
    """True where the brand mark's white ink lies."""
    half = MARK_STROKE / 2.0
    r = math.hypot(x - 32.0, y - 32.0)
    if r <= MARK_DOT or abs(r - MARK_CIRCLE) <= half:
        return True
    return abs(rounded_square_distance(x, y, MARK_SQUARE_LO, MARK_SQUARE_HI, MARK_CORNER)) <= half


def colour_at(x, y, picture):
    """Colour of one point of the 64-pixel canvas, or None outside the icon.

    picture: "app" (the brand mark), "dot" or "ring" (the blink frames).
    """
    lo, hi = MARGIN, 64.0 - MARGIN
    if not (lo <= x <= hi and lo <= y <= hi):
        return None
    # Distance into the rounded corners.
    cx = min(max(x, lo + CORNER_RADIUS), hi - CORNER_RADIUS)
    cy = min(max(y, lo + CORNER_RADIUS), hi - CORNER_RADIUS)
    if math.hypot(x - cx, y - cy) > CORNER_RADIUS:
        return None
    if picture == "app":
        return WHITE if brand_mark_at(x, y) else GREY
    r = math.hypot(x - 32.0, y - 32.0)
    if picture == "dot" and r <= DOT_RADIUS:
        return RED
    if RING_INNER <= r <= RING_OUTER:
        return WHITE
    return GREY


def render(size, picture):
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
                    colour = colour_at(x, y, picture)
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
    outputs = [(f"ravlo-{size}.png", size, "app") for size in APP_SIZES]
    outputs += [("tray-dot.png", 64, "dot"), ("tray-ring.png", 64, "ring")]
    for name, size, picture in outputs:
        with open(os.path.join(here, name), "wb") as out:
            out.write(png_bytes(size, render(size, picture)))
        print(name)


if __name__ == "__main__":
    main()
