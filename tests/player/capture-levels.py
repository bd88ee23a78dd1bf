#!/usr/bin/python3
# What a listener heard, window by window: reads a 16-bit WAV (the first channel), cuts it
# into windows (50 ms unless --window-ms says otherwise) and prints one line per window:
#   <start seconds> <level dBFS> <dBFS at each frequency given, in the order given>
# A tone's level is taken with a Goertzel filter and scaled so that a full-scale sine reads
# 0 dBFS, the same scale as the window's level (RMS, where a full-scale sine reads -3 dBFS, is
# raised by 3 dB), so a sine at -12 dBFS reads about -12 in both columns. Silence reads -200.
# Standard library only: it runs with the system's /usr/bin/python3.
import argparse
import math
import struct
import sys
import wave


def goertzel_power(window, rate, frequency):
    coefficient = 2.0 * math.cos(2.0 * math.pi * frequency / rate)
    previous, before = 0.0, 0.0
    for sample in window:
        current = sample + coefficient * previous - before
        before, previous = previous, current
    return previous * previous + before * before - coefficient * previous * before


def decibels(value):
    return 20.0 * math.log10(value) if value > 1e-10 else -200.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('wav')
    parser.add_argument('frequencies', nargs='*', type=float)
    parser.add_argument('--window-ms', type=int, default=50)
    arguments = parser.parse_args()

    with wave.open(arguments.wav, 'rb') as source:
        if source.getsampwidth() != 2:
            sys.exit('16-bit WAV expected')
        rate = source.getframerate()
        channels = source.getnchannels()
        data = source.readframes(source.getnframes())
    count = len(data) // (2 * channels)
    samples = struct.unpack('<%dh' % (count * channels), data[:count * 2 * channels])[::channels]
    size = max(1, rate * arguments.window_ms // 1000)
    for start in range(0, len(samples) - size + 1, size):
        window = [sample / 32768.0 for sample in samples[start:start + size]]
        rms = math.sqrt(sum(sample * sample for sample in window) / size)
        columns = ['%.3f' % (start / rate), '%.2f' % (decibels(rms) + 3.0103)]
        for frequency in arguments.frequencies:
            # A sine of amplitude A gives a power of (A * N / 2) squared.
            amplitude = 2.0 * math.sqrt(max(0.0, goertzel_power(window, rate, frequency))) / size
            columns.append('%.2f' % decibels(amplitude))
        print(' '.join(columns))


if __name__ == '__main__':
    main()
