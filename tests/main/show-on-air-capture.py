#!/usr/bin/python3
# Judges what a listener of the show-on-air program test received.
#
#   show-on-air-capture.py LEVELS TITLES SENT ARTIST EXPECTED
# LEVELS: capture-levels.py's lines for the capture with the columns 440, 660 and 880 Hz.
# TITLES: the status poller's JSON lines ("started", then {"at", "title", "song", "playerPeak"}
# per new title of the mount, "gone" at its end). SENT: the program's log lines "New song was
# sent to the server: ...". EXPECTED: the show's order as heard, comma-separated
# ("Tone A,Tone B,...").
#
# Checks, from the first tone found (the capture starts when the mount appears) to the last
# tone window before the stop: the tones follow in the expected order, no window falls below
# -50 dBFS, through every crossfade the level stays within 1.5 dB of the tones' own level and
# both tones are present in the middle of each fade, and tones not in the order are absent.
# The titles: status-json.xsl shows each title the program sent within 2 s, in the expected
# order and no other, and "GET STATUS" answered the same song with the player channel loud.
# Prints a summary and exits 0, or prints what failed and exits 1. Standard library only.
import datetime
import json
import statistics
import sys

FREQUENCIES = {'Tone A': 440, 'Tone B': 660, 'Tone C': 880}
CLEAR_DB = -16.0       # a tone at -12 dBFS alone reads about -12 through MP3
PRESENT_DB = -30.0     # above the leakage of the other tones into a 50 ms Goertzel window
GAP_DB = -50.0
STEADY_DB = 1.5
RUN_WINDOWS = 4        # 200 ms of one tone alone counts as that tone
STOP_WINDOWS = 2       # the window the stop falls into holds silence too
TITLE_DELAY_S = 2.0
PLAYING_DB = -30.0     # the player channel's peak while a deck plays a tone
CLOCK_SLACK_S = 0.05   # the log writes milliseconds after the request went out


def read_levels(path):
    windows = []
    with open(path) as lines:
        for line in lines:
            start, level, *tones = (float(value) for value in line.split())
            windows.append((start, level, dict(zip((440, 660, 880), tones))))
    return windows


def alone(tones):
    loud = [f for f, db in tones.items() if db > CLEAR_DB]
    if len(loud) == 1 and all(db < PRESENT_DB for f, db in tones.items() if f != loud[0]):
        return loud[0]
    return None


def present(tones):
    return [f for f, db in tones.items() if db > PRESENT_DB]


def check_capture(windows, expected, failures):
    runs = []  # [tone, first window, last window] of each stretch of one tone alone
    for index, (_, _, tones) in enumerate(windows):
        tone = alone(tones)
        if runs and runs[-1][0] == tone and runs[-1][2] == index - 1:
            runs[-1][2] = index
        else:
            runs.append([tone, index, index])
    runs = [run for run in runs if run[0] is not None and run[2] - run[1] + 1 >= RUN_WINDOWS]
    if not runs:
        failures.append('no tone in the capture')
        return ''
    order = []
    for run in runs:
        if not order or order[-1] != run[0]:
            order.append(run[0])
    wanted = [FREQUENCIES[name] for name in expected]
    if order[:len(wanted)] != wanted:
        failures.append('tones heard %s, expected %s first' % (order, wanted))

    first = runs[0][1]
    last = max(i for i, (_, _, tones) in enumerate(windows) if present(tones))
    span = windows[first:last + 1]
    gaps = ['%.2f s (%.1f dB)' % (start, level) for start, level, _ in span if level < GAP_DB]
    if gaps:
        failures.append('windows below %.0f dBFS at %s' % (GAP_DB, ', '.join(gaps)))

    foreign = [f for f in FREQUENCIES.values() if f not in wanted]
    for f in foreign:
        heard = ['%.2f s' % start for start, _, tones in span if tones[f] > PRESENT_DB]
        if heard:
            failures.append('%d Hz heard at %s' % (f, ', '.join(heard)))

    reference = statistics.median(level for _, level, tones in span if alone(tones))
    fades = []  # runs of windows where two tones sound together
    for index in range(first, last + 1 - STOP_WINDOWS):
        if len(present(windows[index][2])) >= 2:
            if fades and fades[-1][-1] == index - 1:
                fades[-1].append(index)
            else:
                fades.append([index])
    for fade in fades:
        start = windows[fade[0]][0]
        unsteady = ['%.2f s: %.2f dB' % (windows[i][0], windows[i][1]) for i in fade
                    if abs(windows[i][1] - reference) > STEADY_DB]
        if unsteady:
            failures.append('fade at %.2f s off the tones\' %.2f dB: %s' % (start, reference, ', '.join(unsteady)))
        middle = windows[fade[len(fade) // 2]][2]
        if len(present(middle)) < 2:
            failures.append('fade at %.2f s: one tone only in its middle' % start)
    changes = len(order) - 1
    if len(fades) < changes:
        failures.append('%d tone changes but %d fades' % (changes, len(fades)))
    return 'tones %s, %d fades, level %.2f dBFS, no gap over %.1f s' % (
        order, len(fades), reference, windows[last][0] - windows[first][0])


def log_time(line):
    stamp = datetime.datetime.strptime(line[:23], '%d-%m-%Y %H:%M:%S,%f')
    return stamp.timestamp()


def check_titles(titles, sent, artist, expected, failures):
    events = [json.loads(line) for line in titles]
    polled_from = next(e['at'] for e in events if e.get('started'))
    gone_at = next((e['at'] for e in events if e.get('gone')), float('inf'))
    seen = [e for e in events if 'title' in e]
    sends = []
    marker = 'New song was sent to the server: '
    for line in sent:
        sends.append((log_time(line), line.split(marker, 1)[1].rstrip('\n')))

    want = ['%s - %s' % (artist, name) for name in dict.fromkeys(expected)]
    order = [e['title'] for e in seen]
    if order[:len(want)] != want:
        failures.append('status-json.xsl showed %s, expected %s first' % (order, want))
    for name in FREQUENCIES:
        title = '%s - %s' % (artist, name)
        if name not in expected and (title in order or any(text == title for _, text in sends)):
            failures.append('"%s" was sent or shown' % title)
    for event in seen:
        if event['playerPeak'] is None or event['playerPeak'] < PLAYING_DB:
            failures.append('the player channel read %s dBFS at "%s"' % (event['playerPeak'], event['title']))
        if event['song'] != event['title']:
            failures.append('GET STATUS said "%s" while "%s" was shown' % (event['song'], event['title']))
        if not any(text == event['title'] and at - CLOCK_SLACK_S <= event['at'] for at, text in sends):
            failures.append('"%s" shown but never sent' % event['title'])
    # Every title sent while the mount was watched shows within the bound.
    for at, text in sends:
        if at < polled_from - TITLE_DELAY_S or at > gone_at - TITLE_DELAY_S:
            continue
        if not any(e['title'] == text and at - CLOCK_SLACK_S <= e['at'] <= at + TITLE_DELAY_S for e in seen):
            failures.append('"%s" sent at %.3f was not shown within %.0f s' % (text, at, TITLE_DELAY_S))
    delays = []
    for event in seen:
        before = [at for at, text in sends if text == event['title'] and at - CLOCK_SLACK_S <= event['at']]
        if before:
            delays.append(event['at'] - max(before))
    return 'titles %s, shown within %.2f s' % (order, max(delays) if delays else 0.0)


def main():
    levels, titles, sent, artist, expected = sys.argv[1:6]
    expected = expected.split(',')
    failures = []
    with open(titles) as t, open(sent) as s:
        summary = [check_capture(read_levels(levels), expected, failures),
                   check_titles(t.readlines(), s.readlines(), artist, expected, failures)]
    if failures:
        print('; '.join(failures))
        return 1
    print('; '.join(summary))
    return 0


if __name__ == '__main__':
    sys.exit(main())
