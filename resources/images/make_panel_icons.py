#!/usr/bin/python3
"""Draws the buttons' images of the player's library and show list panels: delete.png (a
waste bin, for removing the selected tracks), nextTrack.png (skip to the next track) and
pause-after-track.png (a play triangle followed by the pause bars: pause once this track ends).

Usage: make_panel_icons.py OUTPUT_FOLDER [SIZE]. Only the standard library is used, with the
renderer of make_status_icons.py, so no image is kept in the repository.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_status_icons import LIGHT, render, write_png  # noqa: E402


def delete(x, y):
    # Lid with its handle, then a body narrowing downwards with three slots.
    if 0.42 <= x <= 0.58 and 0.1 <= y <= 0.18:
        return LIGHT
    if 0.18 <= x <= 0.82 and 0.18 <= y <= 0.26:
        return LIGHT
    if 0.3 <= y <= 0.9:
        inset = (y - 0.3) * 0.1
        if 0.24 + inset <= x <= 0.76 - inset:
            for slot in (0.38, 0.5, 0.62):
                if abs(x - slot) <= 0.025 and 0.38 <= y <= 0.82:
                    return None
            return LIGHT
    return None


def next_track(x, y):
    # Two triangles pointing right against a bar.
    for left in (0.14, 0.4):
        if left <= x <= left + 0.3 and abs(y - 0.5) <= (left + 0.3 - x) * 1.0:
            return LIGHT
    if 0.72 <= x <= 0.82 and 0.2 <= y <= 0.8:
        return LIGHT
    return None


def pause_after_track(x, y):
    if 0.1 <= x <= 0.4 and abs(y - 0.5) <= (0.4 - x) * 1.0:
        return LIGHT
    for bar in (0.52, 0.74):
        if bar <= x <= bar + 0.12 and 0.22 <= y <= 0.78:
            return LIGHT
    return None


def main():
    folder = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    for name, shape in (("delete.png", delete), ("nextTrack.png", next_track),
                        ("pause-after-track.png", pause_after_track)):
        write_png(os.path.join(folder, name), render(shape, size), size)


if __name__ == "__main__":
    main()
