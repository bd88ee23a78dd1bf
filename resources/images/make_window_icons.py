#!/usr/bin/python3
"""Draws the main window's pictures: the tool bar and recording icons (folder-open.png,
streamer-manager.png, server-manager.png, encoder-manager.png, audio-effects.png,
playlist.png, schedule.png) and the two placeholders the form shows behind the station table
and the level meter until the window replaces their style sheets (streamerList_placeholder.png,
vumeter_placeholder.png).

Usage: make_window_icons.py OUTPUT_FOLDER [SIZE]. Only the standard library is used, with the
renderer of make_status_icons.py, so no image is kept in the repository.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from make_status_icons import GRAY, GREEN, LIGHT, WHITE, render, write_png  # noqa: E402

DARK = (0x22, 0x22, 0x22)
FRAME = (0x44, 0x44, 0x44)
YELLOW = (0xE0, 0xC0, 0x20)
RED = (0xD0, 0x30, 0x30)


def folder_open(x, y):
    # The front leans forward out of the back of the folder, whose tab shows above it.
    if 0.45 <= y <= 0.8:
        left = 0.25 - (y - 0.45) / 0.35 * 0.15
        if left <= x <= left + 0.67:
            return WHITE
    if 0.1 <= x <= 0.4 and 0.2 <= y <= 0.3:
        return GRAY
    if 0.1 <= x <= 0.78 and 0.28 <= y <= 0.8:
        return GRAY
    return None


def streamer_manager(x, y):
    # A mast with two pairs of waves on either side of its top.
    if abs(x - 0.5) <= 0.04 and 0.35 <= y <= 0.9:
        return LIGHT
    if abs(x - 0.5) <= 0.2 - (0.9 - y) * 0.3 and 0.85 <= y <= 0.9:
        return LIGHT
    radius = math.hypot(x - 0.5, y - 0.35)
    angle = abs(math.degrees(math.atan2(y - 0.35, abs(x - 0.5))))
    if radius <= 0.08:
        return GREEN
    for ring in (0.2, 0.34):
        if abs(radius - ring) <= 0.035 and angle <= 45:
            return LIGHT
    return None


def server_manager(x, y):
    # Three rack units, each with a green light.
    for top in (0.12, 0.4, 0.68):
        if 0.12 <= x <= 0.88 and top <= y <= top + 0.2:
            if math.hypot(x - 0.76, y - (top + 0.1)) <= 0.045:
                return GREEN
            if 0.2 <= x <= 0.55 and abs(y - (top + 0.1)) <= 0.025:
                return FRAME
            return LIGHT
    return None


def encoder_manager(x, y):
    # A frame around a wave that turns into steps: audio in, bits out.
    inside = 0.14 <= x <= 0.86 and 0.2 <= y <= 0.8
    border = inside and not (0.19 <= x <= 0.81 and 0.25 <= y <= 0.75)
    if border:
        return LIGHT
    if not inside:
        return None
    if x < 0.5:
        wave = 0.5 - 0.15 * math.sin((x - 0.19) / 0.31 * 2 * math.pi)
    else:
        wave = 0.38 if int((x - 0.5) / 0.1) % 2 == 0 else 0.62
    if abs(y - wave) <= 0.035:
        return GREEN
    edge = (x - 0.5) / 0.1
    if x >= 0.5 and abs(edge - round(edge)) * 0.1 <= 0.02 and 0.38 <= y <= 0.62:
        return GREEN
    return None


def audio_effects(x, y):
    # An equaliser curve with a boost in the middle over a base line.
    if abs(y - 0.8) <= 0.025 and 0.1 <= x <= 0.9:
        return LIGHT
    curve = 0.62 - 0.4 * math.exp(-((x - 0.5) / 0.14) ** 2)
    if 0.1 <= x <= 0.9 and abs(y - curve) <= 0.04:
        return GREEN
    return None


def playlist(x, y):
    # Three list lines and a play triangle beside the last one.
    for line in (0.25, 0.45, 0.65):
        width = 0.78 if line < 0.6 else 0.5
        if 0.1 <= x <= 0.1 + width and abs(y - line) <= 0.04:
            return LIGHT
    if 0.66 <= x <= 0.9 and abs(y - 0.72) <= (0.9 - x) * 0.75:
        return GREEN
    return None


def schedule(x, y):
    # A clock face with its two hands.
    dx, dy = x - 0.5, y - 0.5
    radius = math.hypot(dx, dy)
    if 0.36 <= radius <= 0.44:
        return LIGHT
    if radius <= 0.05:
        return GREEN
    for hand_x, hand_y, length in ((0.0, -1.0, 0.3), (0.8, 0.6, 0.22)):
        along = dx * hand_x + dy * hand_y
        across = abs(dx * hand_y - dy * hand_x)
        if 0 <= along <= length and across <= 0.03:
            return GREEN
    return None


def meter_placeholder(x, y):
    # Two bars of an idle meter, dim on the dark panel.
    for centre in (0.35, 0.65):
        if abs(x - centre) <= 0.1 and 0.06 <= y <= 0.94:
            colour = RED if y < 0.2 else YELLOW if y < 0.4 else GREEN
            return tuple(round(part * 0.35 + DARK[index] * 0.65) for index, part in enumerate(colour))
    return DARK


def station_list_placeholder(x, y):
    # Three empty station panels on the dark panel.
    for top in (0.08, 0.38, 0.68):
        if 0.05 <= x <= 0.95 and top <= y <= top + 0.24:
            inner = 0.07 <= x <= 0.93 and top + 0.02 <= y <= top + 0.22
            return DARK if inner else FRAME
    return DARK


PICTURES = (
    ("folder-open.png", folder_open),
    ("streamer-manager.png", streamer_manager),
    ("server-manager.png", server_manager),
    ("encoder-manager.png", encoder_manager),
    ("audio-effects.png", audio_effects),
    ("playlist.png", playlist),
    ("schedule.png", schedule),
    ("vumeter_placeholder.png", meter_placeholder),
    ("streamerList_placeholder.png", station_list_placeholder),
)


def main():
    folder = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    for name, shape in PICTURES:
        write_png(os.path.join(folder, name), render(shape, size), size)


if __name__ == "__main__":
    main()
