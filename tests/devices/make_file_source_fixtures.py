#!/usr/bin/python3
"""Generates the audio files the file source tests play into the given folder.

Everything is made with sox, ffmpeg, metaflac and this script, so no binary file is kept in
the repository. A stamp holding this script's hash skips the work when nothing changed.
"""

import hashlib
import os
import random
import shutil
import struct
import subprocess
import sys
import wave

BIG_COVER_BYTES = 17 * 1024 * 1024
# The largest 64-bit atom size a file could claim without wrapping a signed position.
HUGE_ATOM_SIZE = 0xFFFFFFFFFFFFFFF0


def run(*command):
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)


def ffmpeg(*arguments):
    run("ffmpeg", "-nostdin", "-v", "error", "-y", *arguments)


def write_wav(path, rate, frames):
    """frames: list of per-frame tuples of signed 16-bit samples."""
    with wave.open(path, "wb") as out:
        out.setnchannels(len(frames[0]))
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(b"".join(struct.pack("<%dh" % len(f), *f) for f in frames))


def write_ramp_wav(path, rate=48000, seconds=10):
    # A sawtooth: sample = (frame index mod 65536) - 32768 on both channels, so every frame
    # names its own position and a block can be checked for a single consecutive run.
    period = bytearray()
    for i in range(65536):
        period += struct.pack("<hh", i - 32768, i - 32768)
    frame_count = rate * seconds
    data = bytes(period) * (frame_count // 65536) + bytes(period[: (frame_count % 65536) * 4])
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(rate)
        out.writeframes(data)


def atom_chain(data, path):
    """Offsets of the atoms along path (a list of names), walking from the file's start."""
    chain = []
    start, end = 0, len(data)
    for name in path:
        pos = start
        while pos + 8 <= end:
            size, kind = struct.unpack(">I4s", data[pos : pos + 8])
            if kind == name:
                chain.append(pos)
                break
            pos += size
        else:
            raise RuntimeError("atom %r not found" % name)
        start = pos + 8 + (4 if name == b"meta" else 0)
        end = pos + size
    return chain


COVER_PATH = [b"moov", b"udta", b"meta", b"ilst", b"covr", b"data"]


def grow_chain(data, chain, delta):
    for pos in chain:
        (size,) = struct.unpack(">I", data[pos : pos + 4])
        data[pos : pos + 4] = struct.pack(">I", size + delta)


def check_cover_ends_file(data, chain):
    for pos in chain:
        (size,) = struct.unpack(">I", data[pos : pos + 4])
        if pos + size != len(data):
            raise RuntimeError("the cover atoms do not end the file")


def make_big_cover(source, target, patched):
    data = bytearray(open(source, "rb").read())
    chain = atom_chain(data, COVER_PATH)
    check_cover_ends_file(data, chain)
    data_atom = chain[-1]
    picture_bytes = len(data) - data_atom - 16
    grow = BIG_COVER_BYTES - picture_bytes
    data += bytes(grow)
    grow_chain(data, chain, grow)
    if patched:
        data[data_atom + 8 : data_atom + 12] = bytes(4)
    open(target, "wb").write(data)


def make_large_size_data_atom(source, target, claimed_size):
    # Rewrites the data atom with a 64-bit size field (size word 1); its parents grow by the
    # eight bytes inserted, and the claimed size reaches past the file.
    data = bytearray(open(source, "rb").read())
    chain = atom_chain(data, COVER_PATH)
    check_cover_ends_file(data, chain)
    data_atom = chain[-1]
    grow_chain(data, chain[:-1], 8)
    data[data_atom : data_atom + 4] = struct.pack(">I", 1)
    data[data_atom + 8 : data_atom + 8] = struct.pack(">Q", claimed_size)
    open(target, "wb").write(data)


def id3_end(data):
    if data[:3] != b"ID3":
        return 0
    size = 0
    for byte in data[6:10]:
        size = (size << 7) | (byte & 0x7F)
    return 10 + size


def make_damaged_mp3s(source, cut_target, zeroed_target):
    data = bytearray(open(source, "rb").read())
    audio_start = id3_end(data)
    middle = audio_start + (len(data) - audio_start) // 2
    # 100 bytes past the middle cannot fall on a frame boundary at this bit rate.
    open(cut_target, "wb").write(data[: middle + 100])
    zeroed = bytearray(data)
    zeroed[middle - 2048 : middle + 2048] = bytes(4096)
    open(zeroed_target, "wb").write(zeroed)


def make_all(out):
    os.chdir(out)
    run("sox", "-n", "-r", "48000", "-c", "2", "tone1s01.wav", "synth", "1.01", "sine", "997")
    run("sox", "-n", "-r", "44100", "-c", "1", "mono.wav", "synth", "1", "sine", "440")
    # 7.1 with every channel at half scale: a downmix that sums them would pass full scale.
    run("sox", "-n", "-r", "48000", "-c", "8", "-b", "24", "surround8.wav", "synth", "1", "sine", "997", "vol", "0.5")
    with open("tone1s01.f32", "wb") as reference:
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", "tone1s01.wav", "-f", "f32le", "-"],
                       check=True, stdout=reference)
    write_ramp_wav("ramp.wav")

    ffmpeg("-f", "lavfi", "-i", "sine=f=997:r=48000:d=2", "-ac", "2",
           "-metadata", "Title=T", "-metadata", "ARTIST=A", "-metadata", "track=3/12",
           "-metadata", "disc=1/2", "-metadata", "album artist=X", "-metadata", "album_artist=Y",
           "tagged.flac")
    # Ogg keeps its comments on the audio stream, not on the container.
    for name, codec in (("tagged.ogg", "libvorbis"), ("tagged.opus", "libopus")):
        ffmpeg("-f", "lavfi", "-i", "sine=f=997:r=48000:d=2", "-ac", "2", "-c:a", codec,
               "-metadata", "title=T", "-metadata", "artist=A", "-metadata", "album=L", name)
    # A title that is not UTF-8: the bytes 'a', 0xFF, 'b' go into the file as they are.
    run("ffmpeg", "-nostdin", "-v", "error", "-y", "-i", "tone1s01.wav",
        "-metadata", b"title=a\xffb", "badutf8.flac")
    # An MP3 whose only tag is ID3v1, in Latin-1 as that tag is written ("Café", "Jürgen").
    ffmpeg("-i", "tone1s01.wav", "-c:a", "libmp3lame", "-id3v2_version", "0", "-write_id3v1", "0",
           "-map_metadata", "-1", "latin1v1.mp3")
    with open("latin1v1.mp3", "ab") as mp3:
        mp3.write(b"TAG" + "Café".encode("latin-1").ljust(30, b"\0") + "Jürgen".encode("latin-1").ljust(30, b"\0")
                  + b"\0" * 30 + b"2001" + b"\0" * 30 + b"\xff")
    # '%' in a file name and in a tag, for the log lines that quote them.
    ffmpeg("-i", "tone1s01.wav", "-metadata", "title=%2x", "-metadata", "artist=A", "percent%2.flac")
    for name, value in (("track07.flac", "07"), ("trackempty.flac", ""), ("trackA1.flac", "A1")):
        shutil.copyfile("tagged.flac", name)
        run("metaflac", "--remove-tag=TRACKNUMBER", "--set-tag=TRACKNUMBER=" + value, name)
    # A title of 1023 letters and then emoji, 200,000 UTF-16 units in all: longer than any real
    # one, with a surrogate pair across the 1024th unit.
    with open("longtitle.txt", "w", encoding="utf-8") as title:
        title.write("T" * 1023 + "\U0001F600" * 99_488 + "E")
    ffmpeg("-i", "tone1s01.wav", "longtitle.flac")
    run("metaflac", "--set-tag-from-file=TITLE=longtitle.txt", "longtitle.flac")

    ffmpeg("-f", "lavfi", "-i", "color=red:s=16x16", "-frames:v", "1", "cover.png")
    ffmpeg("-f", "lavfi", "-i", "color=red:s=16x16", "-frames:v", "1", "cover.jpg")
    ffmpeg("-i", "tone1s01.wav", "-i", "cover.jpg", "-map", "0:a", "-map", "1:v",
           "-c:a", "libmp3lame", "-c:v", "copy", "-id3v2_version", "3",
           "-disposition:v", "attached_pic", "cover.mp3")
    ffmpeg("-i", "tone1s01.wav", "-i", "cover.png", "-map", "0:a", "-map", "1:v",
           "-c:a", "aac", "-c:v", "copy", "-disposition:v", "attached_pic", "cover.m4a")

    data = bytearray(open("cover.m4a", "rb").read())
    data_atom = atom_chain(data, COVER_PATH)[-1]
    # The type word after "data": 0 is no picture type FFmpeg knows, so only the walk finds it.
    data[data_atom + 8 : data_atom + 12] = bytes(4)
    open("patched.m4a", "wb").write(data)

    make_big_cover("cover.m4a", "bigcover.m4a", patched=False)
    make_big_cover("cover.m4a", "bigpatched.m4a", patched=True)
    covered = os.path.getsize("cover.m4a")
    make_large_size_data_atom("cover.m4a", "pastend.m4a", covered + 1000)
    make_large_size_data_atom("cover.m4a", "hugesize.m4a", HUGE_ATOM_SIZE)

    make_damaged_mp3s("cover.mp3", "cut.mp3", "zeroed.mp3")

    # Headers claiming rates no audio file carries, with a few frames of sound behind them.
    for rate in (1, 8):
        write_wav("rate%d.wav" % rate, rate, [(4096, 4096)] * (4 * rate))
    # Legal files at both ends of the rate range. One FLAC frame holds up to 65535 samples:
    # at 8000 Hz that is 8 s of audio at 48000 Hz, more than the node's ring holds, so its
    # conversion has to be carried over. The references are FFmpeg's own resampled decode.
    for rate, seconds in ((8000, 2.5), (384000, 1)):
        name = "rate%d" % rate
        run("sox", "-n", "-r", str(rate), "-c", "2", "-b", "16", name + ".wav", "synth", str(seconds),
            "sine", "997", "sine", "440")
        run("flac", "-s", "-f", "--lax", "-b", "65535", "-o", name + ".flac", name + ".wav")
        os.remove(name + ".wav")
        with open(name + ".f32", "wb") as reference:
            subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", name + ".flac",
                            "-af", "aformat=sample_fmts=flt,aresample=48000", "-f", "f32le", "-"],
                           check=True, stdout=reference)
    with open("random.mp3", "wb") as noise:
        noise.write(random.Random(20261214).randbytes(64 * 1024))

    # A real file whose name looks like FFmpeg's concat protocol, beside the file that
    # protocol would read: a constant 0.25 for 0.3 s against a 0.5 s sine.
    os.makedirs("names", exist_ok=True)
    run("sox", "-n", "-r", "48000", "-c", "2", "names/intro.wav", "synth", "0.5", "sine", "440")
    write_wav("names/concat:intro.wav", 48000, [(8192, 8192)] * 14400)


def main():
    out = os.path.abspath(sys.argv[1])
    stamp = os.path.join(out, ".stamp")
    digest = hashlib.sha256(open(os.path.abspath(__file__), "rb").read()).hexdigest()
    if os.path.exists(stamp) and open(stamp).read() == digest:
        return 0
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    make_all(out)
    open(stamp, "w").write(digest)
    return 0


if __name__ == "__main__":
    sys.exit(main())
