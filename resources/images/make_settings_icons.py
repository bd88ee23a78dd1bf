#!/usr/bin/python3
"""Draws the settings dialog's button images, light grey on transparent, for an icon theme
that lacks them: mail-send.png (an envelope) and media-playback-start.png (a play triangle).

Usage: make_settings_icons.py OUTPUT_FOLDER [SIZE]. Only the standard library is used, with the
renderer of make_status_icons.py, so no image is kept in the repository.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_status_icons import LIGHT, render, write_png  # noqa: E402

STROKE = 0.06


def envelope(x, y):
    left, top, right, bottom = 0.1, 0.22, 0.9, 0.78
    if not (left <= x <= right and top <= y <= bottom):
        return None
    if min(x - left, right - x, y - top, bottom - y) <= STROKE:
        return LIGHT
    # The flap: two lines from the upper corners meeting in the middle.
    middle_y = 0.55
    for corner_x in (left, right):
        t = (x - corner_x) / (0.5 - corner_x)
        if 0.0 <= t <= 1.0 and abs(y - (top + t * (middle_y - top))) <= STROKE * 0.8:
            return LIGHT
    return None


def play(x, y):
    # A triangle pointing right: its height narrows linearly from the left edge to the tip.
    left, right = 0.25, 0.82
    if not left <= x <= right:
        return None
    half_height = 0.32 * (right - x) / (right - left)
    return LIGHT if abs(y - 0.5) <= half_height else None


def main():
    folder = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    for name, shape in (("mail-send.png", envelope), ("media-playback-start.png", play)):
        write_png(os.path.join(folder, name), render(shape, size), size)


if __name__ == "__main__":
    main()
