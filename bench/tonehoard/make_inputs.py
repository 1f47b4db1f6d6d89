#!/usr/bin/env python3
"""Writes the benchmark's inputs into the folder given as the only argument.

- 20,000 small WAV samples (1 to 4 KB) in 200 folders that reuse the same 100
  file names, so every bank name occurs 200 times. Samples of one name share
  their size, and most differ only in their last bytes: the case where a
  search by name and size alone finds many candidates. Every fourth one is an
  exact copy of its name's first sample and is stored once.
- 3 large samples of 50 MiB each.
- list.txt naming all of them (small ones first), and files.txt with one
  path per line for the plain-tools floor.
"""

import pathlib
import struct
import sys

FOLDERS = 200
NAMES = 100
BIG_COUNT = 3
BIG_SIZE = 50 * 1024 * 1024


def wav_bytes(data_size, tail):
    """A mono 8-bit PCM WAVE file of data_size bytes whose last 4 bytes are `tail`."""
    data = bytes((i * 7) & 0xFF for i in range(data_size - 4)) + tail
    fmt = struct.pack("<4sIHHIIHH", b"fmt ", 16, 1, 1, 8000, 8000, 1, 8)
    body = b"WAVE" + fmt + struct.pack("<4sI", b"data", len(data)) + data
    return struct.pack("<4sI", b"RIFF", len(body)) + body


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    listed = []
    for folder in range(FOLDERS):
        sub = out / f"set{folder:03d}"
        sub.mkdir(exist_ok=True)
        for name in range(NAMES):
            size = 1000 + 30 * name
            copy = folder % 4 == 3
            tail = struct.pack("<I", 0 if copy else folder)
            (sub / f"hit{name:03d}.wav").write_bytes(wav_bytes(size, tail))
            listed.append(f"set{folder:03d}/hit{name:03d}.wav")
    for big in range(BIG_COUNT):
        name = f"ambience{big}.wav"
        path = out / name
        if not path.exists() or path.stat().st_size != BIG_SIZE + 44:
            path.write_bytes(wav_bytes(BIG_SIZE, struct.pack("<I", big)))
        listed.append(name)
    lines = [f"{name} {i % 256}" for i, name in enumerate(listed)]
    (out / "list.txt").write_text("benchmark sound list\n" + "\n".join(lines) + "\n")
    (out / "files.txt").write_text("".join(f"{out / name}\n" for name in listed))


if __name__ == "__main__":
    main()
