#!/usr/bin/env python3
"""Writes the example samples: three short 8 kHz, 8-bit mono PCM sounds.

Run from anywhere; the files land beside this script. The output is the
same on every run, so the committed WAV files can be checked against it.
"""

import math
import pathlib
import wave

RATE = 8000
HERE = pathlib.Path(__file__).resolve().parent


def write_wav(name, samples):
    """Stores samples in -1.0..1.0 as unsigned 8-bit PCM."""
    with wave.open(str(HERE / name), "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(1)
        out.setframerate(RATE)
        out.writeframes(bytes(128 + round(127 * max(-1.0, min(1.0, s))) for s in samples))


def beep():
    """880 Hz for 0.1 s, with short fades so it does not click."""
    count = RATE // 10
    fade = RATE // 200
    return [math.sin(2 * math.pi * 880 * i / RATE) * min(1.0, i / fade, (count - i) / fade)
            for i in range(count)]


def click():
    """A 5 ms burst that dies away at once."""
    return [math.exp(-i / 6) * (1 if i % 2 == 0 else -1) for i in range(RATE // 200)]


def boom():
    """0.15 s of falling low tone mixed with noise from a fixed-seed generator."""
    state = 12345
    samples = []
    for i in range(RATE * 15 // 100):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        noise = state / 0x3FFFFFFF - 1.0
        tone = math.sin(2 * math.pi * (90 - 300 * i / RATE) * i / RATE)
        samples.append(math.exp(-i / 300) * (0.7 * tone + 0.3 * noise))
    return samples


if __name__ == "__main__":
    write_wav("beep.wav", beep())
    write_wav("click.wav", click())
    write_wav("boom.wav", boom())
