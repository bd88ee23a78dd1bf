#!/usr/bin/python3
"""Draws the reset buttons' images of the effects dialog: reset.png (a light circular arrow,
shown on the button) and reset-gray.png (the same in gray, for a disabled button).

Usage: make_reset_icons.py OUTPUT_FOLDER [SIZE]. Only the standard library is used, with the
renderer of make_status_icons.py, so no image is kept in the repository.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_status_icons import GRAY, LIGHT, render, write_png  # noqa: E402


def circular_arrow(colour):
    def shape(x, y):
        # Three quarters of a ring, open at the top right, with an arrow head at its upper end.
        dx, dy = x - 0.5, y - 0.52
        radius = math.hypot(dx, dy)
        angle = math.degrees(math.atan2(-dy, dx)) % 360
        if 0.27 <= radius <= 0.36 and not 10 <= angle <= 80:
            return colour
        tip_x, tip_y = 0.5 + 0.315 * math.cos(math.radians(80)), 0.52 - 0.315 * math.sin(math.radians(80))
        if tip_x - 0.02 <= x <= tip_x + 0.18 and abs(y - tip_y) <= 0.16 - (x - tip_x + 0.02) * 0.8:
            return colour
        return None
    return shape


def main():
    folder = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    for name, colour in (("reset.png", LIGHT), ("reset-gray.png", GRAY)):
        write_png(os.path.join(folder, name), render(circular_arrow(colour), size), size)


if __name__ == "__main__":
    main()
