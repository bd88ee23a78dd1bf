#!/usr/bin/env python3
"""Prints, for every test of the last CTest run that crashed, where it crashed: the test
function, the signal and the stack of the crashing thread, as Qt Test printed them through
gdb; and for every test that failed a check, the check's message and place. The test command
calls it last, so that a run whose long output is cut to its head and tail still ends with
them.

Usage: crash-stacks.py BUILD_DIR [LOG]
       crash-stacks.py --crashed BUILD_DIR [LOG]  names the tests that crashed

LOG is CTest's log of the run to read, by default the last run's Testing/Temporary/LastTest.log
(which every later ctest call, --show-only included, writes again).
"""
import re
import sys
from pathlib import Path

MAX_FRAMES = 20
CONTEXT_LINES = 3
MAX_FAILED_CHECKS = 5


def sections(log):
    """(test name, output lines) of every test in CTest's LastTest.log."""
    name = None
    lines = None
    for line in log.splitlines():
        started = re.match(r"^\d+/\d+ Testing: (.+)$", line)
        if started:
            name, lines = started.group(1), None
        elif name is not None and line == "Output:":
            lines = []
        elif line == "<end of output>":
            if name is not None and lines is not None:
                yield name, lines
            name, lines = None, None
        elif lines is not None:
            lines.append(line)


def crashing_thread(stack):
    """The frames of the thread whose stack holds the signal handler, from the handler on."""
    threads = []
    for line in stack:
        if line.startswith("Thread "):
            threads.append([line])
        elif threads and line.startswith("#"):
            threads[-1].append(line)
    for thread in threads:
        for index, frame in enumerate(thread):
            if "<signal handler called>" in frame:
                return [thread[0]] + thread[index + 1:index + 1 + MAX_FRAMES]
    return []


def signal_line(lines):
    return next((i for i, line in enumerate(lines) if line.startswith("Received signal")), None)


def crash_site(lines):
    """The file of the crashing instruction, as the test's own handler named it."""
    for line in lines:
        if line.startswith("Crash site: "):
            return line[len("Crash site: "):].strip()
    return None


def report(name, lines):
    signal_at = signal_line(lines)
    if signal_at is None:
        return False
    print(f"--- {name} crashed")
    for line in lines[max(0, signal_at - CONTEXT_LINES):signal_at + 2]:
        print(line[:300])
    stack = lines[signal_at:]
    site = crash_site(stack)
    if site is not None:
        print(f"Crash site: {site}")
    frames = crashing_thread(stack)
    if frames:
        for frame in frames:
            print(frame[:300])
    else:
        print("(no stack: gdb missing or not allowed to attach)")
    return True


def report_failed_checks(name, lines):
    """The failed checks of a test: Qt Test's "FAIL!" line with the "Loc:" line after it, and a
    shell test's "FAIL:" line."""
    checks = []
    for index, line in enumerate(lines):
        if line.startswith("FAIL!") or line.startswith("FAIL: "):
            check = [line[:600]]
            if index + 1 < len(lines) and lines[index + 1].strip().startswith("Loc:"):
                check.append(lines[index + 1][:300])
            checks.append(check)
    if not checks:
        return False
    print(f"--- {name} failed")
    for check in checks[:MAX_FAILED_CHECKS]:
        for line in check:
            print(line)
    if len(checks) > MAX_FAILED_CHECKS:
        print(f"({len(checks) - MAX_FAILED_CHECKS} more)")
    return True


def main():
    arguments = sys.argv[1:]
    mode = arguments[0] if arguments[:1] == ["--crashed"] else None
    if mode:
        arguments = arguments[1:]
    if len(arguments) not in (1, 2):
        print(__doc__.strip().split("Usage: ")[-1], file=sys.stderr)
        return 2
    log = Path(arguments[1]) if len(arguments) == 2 else Path(arguments[0]) / "Testing" / "Temporary" / "LastTest.log"
    try:
        text = log.read_text(errors="replace")
    except OSError:
        return 0
    if mode == "--crashed":
        for name, lines in sections(text):
            if signal_line(lines) is not None:
                print(name)
        return 0
    found = False
    for name, lines in sections(text):
        crashed = report(name, lines)
        found = report_failed_checks(name, lines) or crashed or found
    if found:
        print("--- end of crash stacks and failed checks")
    return 0


if __name__ == "__main__":
    sys.exit(main())
