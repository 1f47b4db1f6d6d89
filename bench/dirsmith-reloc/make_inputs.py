#!/usr/bin/env python3
"""Writes the inputs of the dirsmith relocation benchmark into a folder:

  game.exe   a PE32 file: .text 3 MiB, .rdata and .data 512 KiB each,
             linked without relocations (no .reloc, stripped flag set)
  game.map   32,766 public symbols, the most a .MAP file may list
  none.map   the header of game.map alone, for DLLs without exports
  full.rmap  524,286 relocations at distinct addresses in random order,
             the most an .RMAP file may list, in the written line format
  half.rmap  the first 262,143 lines of full.rmap

The same seed gives the same files on every run.
"""
import random
import struct
import sys
from pathlib import Path

FILE_ALIGNMENT = 0x200
SECTION_ALIGNMENT = 0x1000
IMAGE_BASE = 0x400000
E_LFANEW = 0x80
HEADERS_SIZE = 0x400
MAX_RELOCATIONS = 524286
MAX_EXPORTS = 32766

# name, size (virtual and raw), fill byte
SECTIONS = [(".text", 0x300000, 0x90), (".rdata", 0x80000, 0x22), (".data", 0x80000, 0x11)]


def layout():
    rva, raw, placed = SECTION_ALIGNMENT, HEADERS_SIZE, []
    for name, size, fill in SECTIONS:
        placed.append((name, rva, raw, size, fill))
        rva += size
        raw += size
    return placed, rva


def pe_file(placed, image_end):
    headers = bytearray(HEADERS_SIZE)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, E_LFANEW)
    p = E_LFANEW
    headers[p:p + 4] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, p + 4, 0x014C, len(placed), 0x5E0F1A2B, 0, 0, 0xE0, 0x010F)
    struct.pack_into("<H", headers, p + 0x18, 0x010B)
    struct.pack_into("<III", headers, p + 0x34, IMAGE_BASE, SECTION_ALIGNMENT, FILE_ALIGNMENT)
    struct.pack_into("<HH", headers, p + 0x40, 4, 0)
    struct.pack_into("<HH", headers, p + 0x48, 4, 0)
    struct.pack_into("<II", headers, p + 0x50, image_end, HEADERS_SIZE)
    struct.pack_into("<H", headers, p + 0x5C, 3)
    struct.pack_into("<I", headers, p + 0x74, 16)
    table = p + 0x78 + 16 * 8
    for i, (name, rva, raw, size, _) in enumerate(placed):
        struct.pack_into("<8sIIIIIIHHI", headers, table + 40 * i, name.encode(), size, rva, size, raw,
                         0, 0, 0, 0, 0x60000020 if name == ".text" else 0x40000040)
    body = b"".join(bytes([fill]) * size for _, _, _, size, fill in placed)
    return bytes(headers) + body


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(4)
    placed, image_end = layout()
    (out / "game.exe").write_bytes(pe_file(placed, image_end))

    text_size = SECTIONS[0][1]
    offsets = sorted(rng.sample(range(0, text_size, 16), MAX_EXPORTS))
    map_header = " game\n\n  Address         Publics by Name              Rva+Base\n\n"
    (out / "none.map").write_text(map_header, newline="\n")
    with open(out / "game.map", "w", newline="\n") as f:
        f.write(map_header)
        for i, offset in enumerate(offsets):
            f.write(f"  0001:{offset:08X}   _function_{i:05d}            {IMAGE_BASE + 0x1000 + offset:08x} f   game.obj\n")

    # Distinct 4-byte-aligned addresses across all three sections.
    slots = [(segment, offset) for segment, (_, _, _, size, _) in enumerate(placed, start=1)
             for offset in range(0, size, 4)]
    chosen = rng.sample(slots, MAX_RELOCATIONS)
    types = ["HIGHLOW"] * 14 + ["LOW", "HIGH"]
    lines = []
    for segment, offset in chosen:
        rva = placed[segment - 1][1] + offset
        lines.append(f"  {segment:04X}:{offset:08X}       {rng.choice(types):<8} ; RVA=0x{rva:08X}\n")
    header = "; Relocations list file for game.exe\n; generated for the benchmark\n\n"
    with open(out / "full.rmap", "w", newline="\n") as f:
        f.write(header + "".join(lines))
    with open(out / "half.rmap", "w", newline="\n") as f:
        f.write(header + "".join(lines[:MAX_RELOCATIONS // 2]))


if __name__ == "__main__":
    main()
