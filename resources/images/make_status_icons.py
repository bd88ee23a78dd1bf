#!/usr/bin/python3
"""Draws the icons of the station status bar: online.png (a green disc with a white play
triangle), offline.png (a gray disc with a white square), audio-mixer.png (three fader lines
with knobs) and settings.png (a gear).

Usage: make_status_icons.py OUTPUT_FOLDER [SIZE]. Only the standard library is used, and the
PNG writer of make_icon.py, so the icons are made at build time instead of being kept in the
repository as binaries.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_icon import png_chunk  # noqa: E402

import struct  # noqa: E402
import zlib  # noqa: E402

SUPERSAMPLING = 4
GREEN = (0x00, 0xA0, 0x4B)
GRAY = (0x80, 0x80, 0x80)
LIGHT = (0xDD, 0xDD, 0xDD)
WHITE = (0xFF, 0xFF, 0xFF)


def online(x, y):
    if math.hypot(x - 0.5, y - 0.5) > 0.46:
        return None
    # Play triangle pointing right.
    if 0.38 <= x <= 0.68 and abs(y - 0.5) <= (0.68 - x) * 0.9:
        return WHITE
    return GREEN


def offline(x, y):
    if math.hypot(x - 0.5, y - 0.5) > 0.46:
        return None
    if abs(x - 0.5) <= 0.15 and abs(y - 0.5) <= 0.15:
        return WHITE
    return GRAY


def mixer(x, y):
    for column, knob in ((0.25, 0.35), (0.5, 0.65), (0.75, 0.45)):
        if abs(x - column) <= 0.1 and abs(y - knob) <= 0.06:
            return WHITE
        if abs(x - column) <= 0.025 and 0.1 <= y <= 0.9:
            return LIGHT
    return None


def settings(x, y):
    dx, dy = x - 0.5, y - 0.5
    radius = math.hypot(dx, dy)
    angle = math.atan2(dy, dx)
    # Eight teeth around a ring with a hole.
    tooth = math.cos(angle * 8) > 0.3
    outer = 0.46 if tooth else 0.36
    if radius <= outer and radius >= 0.14:
        return LIGHT
    return None


def render(shape, size):
    rows = bytearray()
    samples = SUPERSAMPLING * SUPERSAMPLING
    for py in range(size):
        rows.append(0)  # no filter
        for px in range(size):
            red = green = blue = covered = 0
            for sy in range(SUPERSAMPLING):
                for sx in range(SUPERSAMPLING):
                    colour = shape((px + (sx + 0.5) / SUPERSAMPLING) / size, (py + (sy + 0.5) / SUPERSAMPLING) / size)
                    if colour:
                        red += colour[0]
                        green += colour[1]
                        blue += colour[2]
                        covered += 1
            if covered == 0:
                rows.extend((0, 0, 0, 0))
            else:
                rows.extend((round(red / covered), round(green / covered), round(blue / covered),
                             round(255 * covered / samples)))
    return rows


def write_png(path, rows, size):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(path, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n")
        file.write(png_chunk(b"IHDR", header))
        file.write(png_chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        file.write(png_chunk(b"IEND", b""))


def main():
    folder = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    for name, shape in (("online.png", online), ("offline.png", offline), ("audio-mixer.png", mixer),
                        ("settings.png", settings)):
        write_png(os.path.join(folder, name), render(shape, size), size)


if __name__ == "__main__":
    main()
