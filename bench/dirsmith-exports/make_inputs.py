#!/usr/bin/env python3
"""Writes the inputs of the dirsmith export benchmark into a folder:

  game.exe     a PE32 executable: .text 1 MiB, .rdata 256 KiB, .data 64 KiB
               and a .bss without a body, no export section yet
  full.map     32,766 public symbols, the most a .MAP file may list, with
               C, stdcall, fastcall and C++ decorated names in random order
               (no two alike ignoring case, no two at one address)
  half.map     the first 16,383 entry lines of full.map
  quarter.map  the first 8,192 entry lines of full.map
  empty.map    the header alone: the cost of a rebuild with no exports
  *.exports    for each .MAP file with entries, what `objdump -p` must list
               for the rebuilt DLL: name and RVA (lower-case hexadecimal, as
               objdump prints it), one a line, in byte order of the names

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
MAX_MAP_ENTRIES = 32766
SUBSETS = {"full.map": MAX_MAP_ENTRIES, "half.map": MAX_MAP_ENTRIES // 2, "quarter.map": 8192, "empty.map": 0}

# name, virtual size, raw size, fill byte, characteristics
SECTIONS = [
    (".text", 0x100000, 0x100000, 0x90, 0x60000020),
    (".rdata", 0x40000, 0x40000, 0x22, 0x40000040),
    (".data", 0x10000, 0x10000, 0x11, 0xC0000040),
    (".bss", 0x10000, 0, 0x00, 0xC0000080),
]

SYLLABLES = ["get", "set", "load", "save", "init", "free", "draw", "play", "sound", "map", "unit",
             "tile", "path", "find", "sort", "read", "write", "net", "game", "menu", "font",
             "pal", "anim", "sprite", "level", "player", "ai", "cmd", "list", "item", "room"]
CLASSES = ["Game", "Map", "Unit", "Sound", "Screen", "Player", "Level", "Menu", "Net", "Font"]


def round_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def layout():
    rva, raw, placed = SECTION_ALIGNMENT, HEADERS_SIZE, []
    for name, virt, size, fill, flags in SECTIONS:
        placed.append((name, rva, raw if size else 0, virt, size, fill, flags))
        rva += round_up(virt, SECTION_ALIGNMENT)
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
    for i, (name, rva, raw, virt, size, _, flags) in enumerate(placed):
        struct.pack_into("<8sIIIIIIHHI", headers, table + 40 * i, name.encode(), virt, rva, size, raw,
                         0, 0, 0, 0, flags)
    body = b"".join(bytes([fill]) * size for _, _, _, _, size, fill, _ in placed)
    return bytes(headers) + body


def symbol_name(rng):
    """A C, stdcall, fastcall or C++ decorated name built from common words."""
    words = [rng.choice(SYLLABLES) for _ in range(rng.randint(2, 4))]
    base = words[0] + "".join(w.capitalize() for w in words[1:]) + str(rng.randint(0, 99))
    kind = rng.randrange(8)
    if kind < 4:
        return "_" + base
    if kind == 4:
        return f"_{base}@{4 * rng.randint(0, 6)}"
    if kind == 5:
        return f"@{base}@{4 * rng.randint(0, 6)}"
    return f"?{base}@{rng.choice(CLASSES)}@@QAEXH@Z"


def unique_names(rng, count):
    names, seen = [], set()
    while len(names) < count:
        name = symbol_name(rng)
        if name.lower() not in seen:
            seen.add(name.lower())
            names.append(name)
    return names


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    rng = random.Random(7)
    placed, image_end = layout()
    (out / "game.exe").write_bytes(pe_file(placed, image_end))

    # Functions in .text every 16 bytes, data in .data and .bss every 4 bytes.
    addresses = [(1, offset) for offset in rng.sample(range(0, SECTIONS[0][1], 16), MAX_MAP_ENTRIES * 7 // 8)]
    data_slots = [(segment, offset) for segment in (3, 4) for offset in range(0, SECTIONS[segment - 1][1], 4)]
    addresses += rng.sample(data_slots, MAX_MAP_ENTRIES - len(addresses))
    rng.shuffle(addresses)
    names = unique_names(rng, MAX_MAP_ENTRIES)

    lines, exports = [], []
    for (segment, offset), name in zip(addresses, names):
        rva = placed[segment - 1][1] + offset
        lines.append(f"  {segment:04X}:{offset:08X}   {name:<29} {IMAGE_BASE + rva:08x}\n")
        exports.append((name, rva))
    header = (" game\n\n Timestamp is 5e0f1a2b (Fri Jan  3 10:42:19 2020)\n\n"
              "  Address         Publics by Name              Rva+Base\n\n")
    for file_name, count in SUBSETS.items():
        with open(out / file_name, "w", newline="\n") as f:
            f.write(header + "".join(lines[:count]))
        if count:
            # The names are ASCII, so code point order is strcmp order.
            listed = sorted(exports[:count], key=lambda export: export[0])
            (out / file_name).with_suffix(".exports").write_text("".join(f"{n} {r:x}\n" for n, r in listed))


if __name__ == "__main__":
    main()
