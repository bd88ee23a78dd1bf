#!/usr/bin/python3
"""Draws the encoder manager's button images, white on transparent: sort-up.png (A over Z
beside an upward arrow), sort-down.png (Z over A beside an upward arrow) and edit-copy.png
(two overlapping sheets, the duplicate button's picture where the icon theme has none).

Usage: make_encoder_icons.py OUTPUT_FOLDER [SIZE]. Only the standard library is used, with the
renderer of make_status_icons.py, so no image is kept in the repository.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_status_icons import WHITE, render, write_png  # noqa: E402

STROKE = 0.035


def near_segment(x, y, x0, y0, x1, y1):
    dx, dy = x1 - x0, y1 - y0
    t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
    return math.hypot(x - (x0 + t * dx), y - (y0 + t * dy)) <= STROKE


def letter(name, left, top, width, height):
    """The strokes of an A or a Z in the box (left, top, width, height)."""
    right, bottom = left + width, top + height
    middle = left + width / 2
    if name == "A":
        bar = top + height * 0.62
        return [(left, bottom, middle, top), (middle, top, right, bottom),
                (left + width * 0.19, bar, right - width * 0.19, bar)]
    return [(left, top, right, top), (right, top, left, bottom), (left, bottom, right, bottom)]


def sort_icon(upper, lower):
    strokes = letter(upper, 0.14, 0.1, 0.3, 0.32) + letter(lower, 0.14, 0.58, 0.3, 0.32)
    # The arrow: a shaft from the bottom up to a head at the top.
    strokes += [(0.72, 0.9, 0.72, 0.12), (0.72, 0.1, 0.58, 0.28), (0.72, 0.1, 0.86, 0.28)]

    def shape(x, y):
        return WHITE if any(near_segment(x, y, *stroke) for stroke in strokes) else None
    return shape


def copy_icon(x, y):
    def outline(left, top, right, bottom):
        inside = left <= x <= right and top <= y <= bottom
        return inside and min(x - left, right - x, y - top, bottom - y) <= STROKE * 1.4

    front = (0.34, 0.34, 0.86, 0.9)
    if outline(*front):
        return WHITE
    in_front = front[0] <= x <= front[2] and front[1] <= y <= front[3]
    if not in_front and outline(0.14, 0.1, 0.66, 0.66):
        return WHITE
    return None


def main():
    folder = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 96
    for name, shape in (("sort-up.png", sort_icon("A", "Z")), ("sort-down.png", sort_icon("Z", "A")),
                        ("edit-copy.png", copy_icon)):
        write_png(os.path.join(folder, name), render(shape, size), size)


if __name__ == "__main__":
    main()
