#!/usr/bin/python3
"""The timed part and the recording check of scripts/soak.sh.

Monitor mode: for MINUTES, polls the icecast2's status-json.xsl each second and samples the
resident memory and open descriptors of ravix every 10 s; every 60 s kills the icecast2
(KILL) and restarts it through stream-services.sh, and once stops it (STOP) for 20 s; after
each, measures how long until every station is back on air and has a listener decode it.

Recording mode: decodes the recordings in name order, joined, and checks the counting
signal of jack_counting_client.c for gaps and repeats.
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import time
import urllib.request

MOUNTS = ("/soak.mp3", "/soak.opus", "/soak.aac")
BACK_ON_AIR_LIMIT_S = 15
RESTART_INTERVAL_S = 60
STOP_DURATION_S = 20
SAMPLE_INTERVAL_S = 10
MEMORY_TOLERANCE = 0.05
LISTENER_TIMEOUT_S = 15
# The program holds descriptors for a while after each use that it then gives back: a
# listener request's connection lives some seconds, and each of Qt's pooled threads (an
# eventfd apiece, started for a reconnect) ends 30 s after its last task. The steady level is
# therefore the least count of the reads taken, once a second while every station is on air,
# over the last minute. A descriptor that is never given back raises that least count for
# good, so the exact comparison still catches it, at most a minute late.
STEADY_DESCRIPTORS_WINDOW_S = 60
# jack_counting_client.c's kStallMs.
STALL_REPORT_MS = 250


def read_env(path):
    values = {}
    with open(path) as env:
        for line in env:
            key, _, value = line.strip().partition("=")
            values[key] = value
    return values


def mounts_on_air(port):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%s/status-json.xsl" % port, timeout=1) as reply:
            stats = json.loads(reply.read().decode("utf-8", "replace")).get("icestats", {})
    except (OSError, ValueError):
        return set()
    sources = stats.get("source", [])
    if isinstance(sources, dict):
        sources = [sources]
    found = set()
    for source in sources:
        url = source.get("listenurl", "")
        for mount in MOUNTS:
            if url.endswith(mount):
                found.add(mount)
    return found


def listener_decodes(env, mount):
    if mount == "/soak.aac":
        url = "https://127.0.0.1:%s%s" % (env["ICECAST_TLS_PORT"], mount)
    else:
        url = "http://127.0.0.1:%s%s" % (env["ICECAST_PORT"], mount)
    # None when the listener decoded a second of audio, else what went wrong.
    try:
        result = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", url, "-t", "1",
                                 "-f", "null", "-"], capture_output=True, timeout=LISTENER_TIMEOUT_S)
    except subprocess.TimeoutExpired:
        return "%s: no second of audio within %d s" % (mount, LISTENER_TIMEOUT_S)
    if result.returncode == 0:
        return None
    text = result.stderr.decode("utf-8", "replace").strip().splitlines()
    return "%s: ffmpeg exit %d: %s" % (mount, result.returncode, text[-1] if text else "")


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return None


def descriptor_kinds(pid):
    # What each open descriptor is, counted by kind, for the log: a level that changed then
    # says what the extra ones are.
    kinds = {}
    folder = "/proc/%d/fd" % pid
    for name in os.listdir(folder):
        try:
            target = os.readlink(os.path.join(folder, name))
        except OSError:
            continue
        kind = target.split(":", 1)[0] if ":" in target else "file"
        if kind == "anon_inode":
            kind = target.split(":", 1)[1].strip("[]")
        kinds[kind] = kinds.get(kind, 0) + 1
    return kinds


class Monitor:
    def __init__(self, args):
        self.args = args
        self.state = args.icecast_state
        self.log = open(args.log, "w")
        self.start = time.monotonic()
        self.next_poll = self.start
        self.next_sample = self.start
        self.samples = []  # (seconds, rss kB, steady descriptors or None, all stations on air)
        self.descriptor_reads = []  # (seconds, count), taken while every station is on air
        self.outages = []  # (event, seconds to back on air or None, listeners ok)
        self.failures = []
        self.on_air = set()

    def elapsed(self):
        return time.monotonic() - self.start

    def note(self, text):
        line = "%7.1f s  %s" % (self.elapsed(), text)
        self.log.write(line + "\n")
        self.log.flush()

    def ravix_alive(self):
        try:
            os.kill(self.args.ravix_pid, 0)
            return True
        except OSError:
            return False

    def icecast_pid(self):
        return int(read_env(os.path.join(self.state, "service.env"))["SERVICE_PID"])

    # Asks the server which stations are on air; while all are, counts the descriptors.
    def poll(self, port):
        self.on_air = mounts_on_air(port)
        if len(self.on_air) == len(MOUNTS) and self.ravix_alive():
            try:
                count = len(os.listdir("/proc/%d/fd" % self.args.ravix_pid))
            except OSError:
                return
            self.descriptor_reads.append((self.elapsed(), count))

    def steady_descriptors(self):
        since = self.elapsed() - STEADY_DESCRIPTORS_WINDOW_S
        counts = [count for moment, count in self.descriptor_reads if moment >= since]
        return min(counts) if counts else None

    # Polls and samples until the given moment on the run's clock.
    def run_until(self, moment):
        while self.elapsed() < moment:
            now = time.monotonic()
            if now >= self.next_poll:
                self.poll(read_env(os.path.join(self.state, "service.env"))["ICECAST_PORT"])
                self.next_poll = max(self.next_poll + 1, now)
            if now >= self.next_sample:
                if not self.ravix_alive():
                    self.failures.append("ravix ended at %.0f s" % self.elapsed())
                    return False
                pid = self.args.ravix_pid
                rss_kb = resident_kb(pid)
                steady = self.steady_descriptors()
                self.samples.append((self.elapsed(), rss_kb, steady, len(self.on_air) == len(MOUNTS)))
                kinds = descriptor_kinds(pid)
                self.note("rss %d kB, fds %d (%s), steady %s, on air %s" % (
                    rss_kb, sum(kinds.values()), ", ".join("%s %d" % item for item in sorted(kinds.items())),
                    steady if steady is not None else "-", sorted(self.on_air)))
                self.next_sample = max(self.next_sample + SAMPLE_INTERVAL_S, now)
            time.sleep(0.1)
        return True

    def wait_back_on_air(self, event, since, limit_s=BACK_ON_AIR_LIMIT_S):
        env = read_env(os.path.join(self.state, "service.env"))
        back_after = None
        deadline = since + RESTART_INTERVAL_S - 5
        while time.monotonic() < deadline:
            self.poll(env["ICECAST_PORT"])
            if len(self.on_air) == len(MOUNTS):
                back_after = time.monotonic() - since
                break
            time.sleep(1)
        problems = [p for p in (listener_decodes(env, mount) for mount in MOUNTS) if p] if back_after is not None else []
        listeners = back_after is not None and not problems
        for problem in problems:
            self.note("listener: " + problem)
        self.outages.append((event, back_after, listeners))
        self.note("%s: back on air after %s s, listeners %s" % (
            event, "%.1f" % back_after if back_after is not None else "never", "ok" if listeners else "FAILED"))
        if back_after is None or back_after > limit_s or not listeners:
            self.failures.append("%s: not on air within %d s" % (event, limit_s))

    def run(self):
        total_s = self.args.minutes * 60
        # Before the first failure every station must be on air; the start-up has longer.
        self.wait_back_on_air("start", self.start, RESTART_INTERVAL_S - 10)
        restart_at = RESTART_INTERVAL_S
        stopped = False
        while restart_at < total_s:
            if not self.run_until(restart_at):
                return self.report()
            pid = self.icecast_pid()
            os.kill(pid, signal.SIGKILL)
            killed = time.monotonic()
            self.note("icecast2 %d killed" % pid)
            subprocess.run(["bash", os.path.join(self.args.services, "stream-services.sh"), "restart", self.state],
                           stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
            self.wait_back_on_air("restart at %d s" % restart_at, killed)
            # Once a run, between the first two restarts, the server hangs instead.
            stop_at = max(restart_at + 20, self.elapsed())
            if not stopped and stop_at + STOP_DURATION_S + BACK_ON_AIR_LIMIT_S < min(restart_at + RESTART_INTERVAL_S, total_s):
                stopped = True
                if not self.run_until(stop_at):
                    return self.report()
                pid = self.icecast_pid()
                os.kill(pid, signal.SIGSTOP)
                self.note("icecast2 %d stopped" % pid)
                if not self.run_until(self.elapsed() + STOP_DURATION_S):
                    os.kill(pid, signal.SIGCONT)
                    return self.report()
                os.kill(pid, signal.SIGCONT)
                self.note("icecast2 %d continued" % pid)
                self.wait_back_on_air("stop at %d s" % stop_at, time.monotonic())
            restart_at = max(restart_at + RESTART_INTERVAL_S, int(self.elapsed()) + 1) - RESTART_INTERVAL_S
            restart_at += RESTART_INTERVAL_S
        self.run_until(total_s)
        return self.report()

    def report(self):
        restarts = [o for o in self.outages if o[0].startswith("restart")]
        times = [o[1] for o in self.outages if o[1] is not None]
        print("stations: %d restarts, %d stop, back on air after %s s at most (limit %d s): %s" % (
            len(restarts), len([o for o in self.outages if o[0].startswith("stop")]),
            "%.1f" % max(times) if times else "-", BACK_ON_AIR_LIMIT_S,
            "PASS" if not [f for f in self.failures if "on air" in f] else "FAIL"))
        for event, back_after, listeners in self.outages:
            print("  %s: %s s, listeners %s" % (event, "%.1f" % back_after if back_after is not None else "never",
                                                 "ok" if listeners else "FAILED"))
        # The level at minute 5, or at the middle of a shorter run; only samples with every
        # station on air compare, since a station that is reconnecting holds no socket.
        reference_s = min(300, self.args.minutes * 30)
        settled = [s for s in self.samples if s[3] and s[2] is not None]
        reference = next((s for s in settled if s[0] >= reference_s), None)
        if reference is None:
            self.failures.append("no sample with every station on air after %d s" % reference_s)
            print("memory and descriptors: no reference sample: FAIL")
        else:
            later = [s for s in settled if s[0] > reference[0]]
            rss_limit = reference[1] * (1 + MEMORY_TOLERANCE)
            rss_max = max([s[1] for s in later], default=reference[1])
            fds_seen = sorted({s[2] for s in later} | {reference[2]})
            counts_read = sorted({count for moment, count in self.descriptor_reads if moment > reference[0]})
            memory_ok = rss_max <= rss_limit
            fds_ok = fds_seen == [reference[2]]
            print("memory: %d kB at %.0f s, at most %d kB after (limit %d kB, %d samples): %s" % (
                reference[1], reference[0], rss_max, rss_limit, len(later), "PASS" if memory_ok else "FAIL"))
            print("descriptors: steady %d at %.0f s, steady after %s (least of the last %d s on air; single "
                  "reads %s): %s" % (reference[2], reference[0], fds_seen, STEADY_DESCRIPTORS_WINDOW_S,
                                     counts_read, "PASS" if fds_ok else "FAIL"))
            if not memory_ok:
                self.failures.append("memory grew")
            if not fds_ok:
                self.failures.append("descriptors changed")
        for failure in self.failures:
            print("  " + failure)
        return 1 if self.failures else 0


def check_recordings(args):
    folder = args.check_recordings
    files = sorted(f for f in os.listdir(folder) if f.endswith(".flac"))
    if not files:
        print("recordings: none: FAIL")
        return 1
    # All files joined into one count check, so a sample lost or doubled at a split shows.
    checker = subprocess.Popen([args.counting_client, "--check"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               text=False)
    problems = []
    boundaries = []
    frames = 0
    for name in files:
        decoder = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", os.path.join(folder, name),
                                    "-f", "s16le", "-ac", "2", "-"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        file_frames = 0
        while True:
            chunk = decoder.stdout.read(1 << 20)
            if not chunk:
                break
            checker.stdin.write(chunk)
            file_frames += len(chunk) // 4
        errors = decoder.stderr.read().decode("utf-8", "replace").strip()
        if decoder.wait() != 0 and name != files[-1]:
            problems.append("%s does not decode to its end: %s" % (name, errors[:200]))
        frames += file_frames
        boundaries.append((name, file_frames))
    checker.stdin.close()
    report = checker.stdout.read().decode().strip().splitlines()
    status = checker.wait()
    summary = report[-1] if report else "no report"
    played = None
    xruns = None
    skipped = None
    stalls = []  # (frame, ms, frames the server's clock ran on without this client)
    try:
        with open(args.played_frames) as state:
            lines = state.read().splitlines()
        fields = [int(field) for field in lines[0].split()]
        played, xruns = fields[:2]
        skipped = fields[3] if len(fields) > 3 else None
        stalls = [(int(fields[1]), int(fields[2]), int(fields[3])) for fields in (line.split() for line in lines[1:])
                  if len(fields) == 4 and fields[0] == "stall"]
    except (OSError, ValueError, IndexError):
        pass
    ok = status == 0 and not problems
    print("recordings: %d file(s) (%s), %s: %s" % (
        len(files), ", ".join("%s %.1f s" % (name, count / 48000.0) for name, count in boundaries), summary,
        "PASS" if ok else "FAIL"))
    for line in report[:-1] + problems:
        print("  " + line)
    if played is not None:
        print("counting client: %d frames played (%.1f s), %d xrun(s) of the JACK server%s; the recordings hold "
              "%d frames (%.1f s)" % (played, played / 48000.0, xruns,
                                      ", %d frames of its cycles without the client" % skipped if skipped is not None
                                      else "", frames, frames / 48000.0))
        # A stall is the server's own: no client ran, so a reader got nothing either, and a
        # fill in the recording over one is the program keeping its outputs fed meanwhile.
        print("JACK server stalls (no cycle for %d ms or more): %d%s" % (
            STALL_REPORT_MS, len(stalls), ", the longest %d ms, %d of 500 ms or more, %d with the server's clock "
            "standing still" % (max(stall[1] for stall in stalls), len([s for s in stalls if s[1] >= 500]),
                                len([s for s in stalls if s[2] == 0])) if stalls else ""))
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--minutes", type=int)
    parser.add_argument("--ravix-pid", type=int)
    parser.add_argument("--icecast-state")
    parser.add_argument("--services")
    parser.add_argument("--log")
    parser.add_argument("--check-recordings")
    parser.add_argument("--played-frames")
    parser.add_argument("--counting-client")
    args = parser.parse_args()
    if args.check_recordings:
        return check_recordings(args)
    return Monitor(args).run()


if __name__ == "__main__":
    sys.exit(main())
