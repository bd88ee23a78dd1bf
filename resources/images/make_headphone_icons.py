#!/usr/bin/python3
"""Draws the mixer's monitor button images: headphone-white.png (white headphones, shown on
the button) and headphone-gray.png (the same in gray, for a disabled button).

Usage: make_headphone_icons.py OUTPUT_FOLDER [SIZE]. Only the standard library is used, with
the renderer of make_status_icons.py, so no image is kept in the repository.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_status_icons import render, write_png  # noqa: E402

WHITE = (0xFF, 0xFF, 0xFF)
GRAY = (0x80, 0x80, 0x80)


def headphones(colour):
    def shape(x, y):
        # The headband: the upper half of a ring.
        radius = math.hypot(x - 0.5, y - 0.55)
        if y <= 0.6 and 0.30 <= radius <= 0.38:
            return colour
        # The two ear cups: rounded blocks at the lower ends of the band.
        for centre in (0.19, 0.81):
            if abs(x - centre) <= 0.09 and 0.52 <= y <= 0.88:
                return colour
        return None
    return shape


def main():
    folder = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    for name, colour in (("headphone-white.png", WHITE), ("headphone-gray.png", GRAY)):
        write_png(os.path.join(folder, name), render(headphones(colour), size), size)


if __name__ == "__main__":
    main()
