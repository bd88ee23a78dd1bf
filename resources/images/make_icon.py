#!/usr/bin/python3
"""Draws the RAVIX window icon: a green disc with a white on-air dot and two pairs of waves.

Usage: make_icon.py OUTPUT.png [SIZE]. Only the standard library is used, so the icon is made
at build time on any machine instead of being kept in the repository as a binary.
"""

import math
import struct
import sys
import zlib

GREEN = (0x00, 0xA0, 0x4B)
WHITE = (0xFF, 0xFF, 0xFF)
SUPERSAMPLING = 4


def coverage(x, y, size):
    """Returns (disc, mark) for one sample point, coordinates in 0..1 of the icon."""
    cx = cy = 0.5
    dx, dy = x - cx, y - cy
    radius = math.hypot(dx, dy)
    disc = radius <= 0.48
    mark = radius <= 0.07
    angle = abs(math.degrees(math.atan2(dy, abs(dx))))
    for ring in (0.17, 0.29):
        if abs(radius - ring) <= 0.035 and angle <= 40:
            mark = True
    return disc, mark and disc


def pixel(px, py, size):
    red = green = blue = alpha = 0.0
    samples = SUPERSAMPLING * SUPERSAMPLING
    for sy in range(SUPERSAMPLING):
        for sx in range(SUPERSAMPLING):
            x = (px + (sx + 0.5) / SUPERSAMPLING) / size
            y = (py + (sy + 0.5) / SUPERSAMPLING) / size
            disc, mark = coverage(x, y, size)
            if disc:
                colour = WHITE if mark else GREEN
                red += colour[0]
                green += colour[1]
                blue += colour[2]
                alpha += 255
    if alpha == 0:
        return (0, 0, 0, 0)
    # Colours are averaged over covered samples only, so edges do not darken.
    covered = alpha / 255
    return (round(red / covered), round(green / covered), round(blue / covered), round(alpha / samples))


def png_chunk(kind, data):
    chunk = kind + data
    return struct.pack(">I", len(data)) + chunk + struct.pack(">I", zlib.crc32(chunk) & 0xFFFFFFFF)


def main():
    output = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 128
    rows = bytearray()
    for py in range(size):
        rows.append(0)  # no filter
        for px in range(size):
            rows.extend(pixel(px, py, size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(output, "wb") as file:
        file.write(b"\x89PNG\r\n\x1a\n")
        file.write(png_chunk(b"IHDR", header))
        file.write(png_chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        file.write(png_chunk(b"IEND", b""))


if __name__ == "__main__":
    main()
