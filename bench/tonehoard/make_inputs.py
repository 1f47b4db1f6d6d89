#!/usr/bin/env python3
"""Writes the inputs of one tonehoard benchmark scenario into a folder.

    make_inputs.py SCENARIO FOLDER

  small   2,000 samples of 4 to 64 KiB, each named once
  large   4 samples of 50 MiB
  tiny    20,000 list entries: 18,000 samples of 100 to 1,000 bytes and one
          more sample that every tenth entry names (2,000 entries in all)
  2mib    500 samples of 2 MiB
  names   100,000 list entries naming 1,000 samples of 0.5 to 16 KiB, each
          file at least once, in random order

Each folder gets the samples (mono 8-bit PCM WAVE files whose RIFF size
field matches the file, so no entry warns), list.txt (the sound list) and
inputs.txt: every distinct file that a run reads, list.txt included, one a
line, relative to the folder.

The same scenario gives the same files on every run.
"""
import random
import struct
import sys
from pathlib import Path

KIB = 1024
MIB = 1024 * KIB
FILES_PER_FOLDER = 1000


def wav_bytes(file_size, serial):
    """A RIFF/WAVE file of exactly file_size bytes whose last 8 bytes hold serial."""
    fmt = struct.pack("<4sIHHIIHH", b"fmt ", 16, 1, 1, 22050, 22050, 1, 8)
    head_size = 12 + len(fmt) + 8
    data_size = file_size - head_size
    pattern = bytes((i * 7 + serial) & 0xFF for i in range(256))
    data = (pattern * (data_size // 256 + 1))[:data_size - 8] + struct.pack("<Q", serial)
    head = struct.pack("<4sI4s", b"RIFF", file_size - 8, b"WAVE") + fmt + struct.pack("<4sI", b"data", data_size)
    return head + data


def sample_path(index):
    return f"s{index // FILES_PER_FOLDER:03d}/smp{index:06d}.wav"


def write_samples(out, sizes):
    """Writes one sample per size; returns their paths relative to out."""
    paths = []
    for index, size in enumerate(sizes):
        path = sample_path(index)
        (out / path).parent.mkdir(parents=True, exist_ok=True)
        (out / path).write_bytes(wav_bytes(size, index))
        paths.append(path)
    return paths


def scenario_entries(name, out, rng):
    """Writes the samples of a scenario; returns the list entries in order."""
    if name == "small":
        return write_samples(out, [rng.randint(4 * KIB, 64 * KIB) for _ in range(2000)])
    if name == "large":
        return write_samples(out, [50 * MIB] * 4)
    if name == "tiny":
        paths = write_samples(out, [rng.randint(100, 1000) for _ in range(18001)])
        repeated, others = paths[-1], iter(paths[:-1])
        return [repeated if i % 10 == 9 else next(others) for i in range(20000)]
    if name == "2mib":
        return write_samples(out, [2 * MIB] * 500)
    if name == "names":
        paths = write_samples(out, [rng.randint(KIB // 2, 16 * KIB) for _ in range(1000)])
        entries = paths + [rng.choice(paths) for _ in range(100000 - len(paths))]
        rng.shuffle(entries)
        return entries
    raise SystemExit(f"unknown scenario {name}")


def main():
    name, out = sys.argv[1], Path(sys.argv[2])
    out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(12)
    entries = scenario_entries(name, out, rng)
    lines = [f"{path} {i % 1000}\n" for i, path in enumerate(entries)]
    (out / "list.txt").write_text(f"benchmark sound list: {name}\n" + "".join(lines))
    distinct = ["list.txt"] + sorted(set(entries))
    (out / "inputs.txt").write_text("".join(f"{path}\n" for path in distinct))


if __name__ == "__main__":
    main()
