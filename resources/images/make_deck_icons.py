#!/usr/bin/python3
"""Draws the deck's transport icons: eject.png (a triangle over a bar), play.png (a triangle
pointing right), pause.png (two bars), stop.png (a square) and repeat.png (a loop of two
arrows), all light on transparent.

Usage: make_deck_icons.py OUTPUT_FOLDER [SIZE]. Only the standard library is used, with the
renderer of make_status_icons.py, so no image is kept in the repository.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_status_icons import LIGHT, render, write_png  # noqa: E402


def eject(x, y):
    if 0.2 <= y <= 0.58 and abs(x - 0.5) <= (y - 0.2) * 0.9:
        return LIGHT
    if 0.68 <= y <= 0.8 and 0.16 <= x <= 0.84:
        return LIGHT
    return None


def play(x, y):
    if 0.25 <= x <= 0.8 and abs(y - 0.5) <= (0.8 - x) * 0.6:
        return LIGHT
    return None


def pause(x, y):
    if 0.2 <= y <= 0.8 and (0.24 <= x <= 0.42 or 0.58 <= x <= 0.76):
        return LIGHT
    return None


def stop(x, y):
    if 0.24 <= x <= 0.76 and 0.24 <= y <= 0.76:
        return LIGHT
    return None


def repeat(x, y):
    # A ring broken at the upper right and the lower left, with an arrow head at each break.
    dx, dy = x - 0.5, y - 0.5
    radius = math.hypot(dx, dy)
    angle = math.degrees(math.atan2(-dy, dx)) % 360
    if 0.26 <= radius <= 0.36 and not (20 <= angle <= 60 or 200 <= angle <= 240):
        return LIGHT
    for tip_angle, direction in ((60, 1), (240, -1)):
        tip_x = 0.5 + 0.31 * math.cos(math.radians(tip_angle))
        tip_y = 0.5 - 0.31 * math.sin(math.radians(tip_angle))
        # A small triangle pointing along the ring, clockwise.
        along = (x - tip_x) * direction
        if -0.02 <= along <= 0.16 and abs(y - tip_y) <= 0.14 - along * 0.85:
            return LIGHT
    return None


def main():
    folder = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    for name, shape in (("eject.png", eject), ("play.png", play), ("pause.png", pause), ("stop.png", stop),
                        ("repeat.png", repeat)):
        write_png(os.path.join(folder, name), render(shape, size), size)


if __name__ == "__main__":
    main()
