#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small inputs of the shapes that the test fixtures build: PE
images laid out like tests/support/pe_builder (DOS header, PE32 headers,
section table, bodies, overlay), .MAP and .RMAP files as linkers and dirsmith
write them, sound lists and WAV files. Where the bundled examples exist
(examples/pe, examples/sounds) their files are added as they are.

Run from anywhere:  python3 fuzz/make_seeds.py
Every run rewrites the corpus folders from scratch, so the result depends on
this script (and the examples) alone.
"""

import hashlib
import pathlib
import shutil
import struct

ROOT = pathlib.Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"


def align_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


class Pe:
    """A PE32 image in the layout of tests/support/pe_builder."""

    def __init__(self, file_alignment=0x200, section_alignment=0x1000, data_dir_count=16,
                 headers_size=0x400, e_lfanew=0x80, characteristics=0x010F):
        self.e_lfanew = e_lfanew
        self.file_alignment = file_alignment
        self.section_alignment = section_alignment
        self.data_dir_count = data_dir_count
        self.headers_size = headers_size
        self.characteristics = characteristics
        self.pointer_to_symbol_table = 0
        self.sections = []  # [name, rva, virt_size, raw_addr, raw_size, body]
        self.data_dirs = {}
        self.overlay = b""

    def add_section(self, name, virt_size, raw_size, body=b""):
        next_rva = self.section_alignment
        next_raw = self.headers_size
        for _, rva, vsize, raddr, rsize, _ in self.sections:
            next_rva = max(next_rva, align_up(rva + max(vsize, rsize), self.section_alignment))
            if rsize:
                next_raw = max(next_raw, align_up(raddr + rsize, self.file_alignment))
        section = [name, next_rva, virt_size, next_raw if raw_size else 0, raw_size, body]
        self.sections.append(section)
        return section

    def build(self):
        table = self.e_lfanew + 0x78 + 8 * self.data_dir_count
        size = max(table + 40 * len(self.sections), self.headers_size)
        image_end = self.section_alignment
        for _, rva, vsize, raddr, rsize, body in self.sections:
            size = max(size, raddr + max(rsize, len(body)))
            image_end = max(image_end, align_up(rva + max(vsize, rsize), self.section_alignment))
        image = bytearray(size)
        image[0:2] = b"MZ"
        struct.pack_into("<I", image, 0x3C, self.e_lfanew)
        p = self.e_lfanew
        image[p:p + 4] = b"PE\0\0"
        struct.pack_into("<HHIIIHH", image, p + 4, 0x014C, len(self.sections), 0x5E0F1A2B,
                         self.pointer_to_symbol_table, 0, 0x60 + 8 * self.data_dir_count,
                         self.characteristics)
        struct.pack_into("<H", image, p + 0x18, 0x010B)
        struct.pack_into("<III", image, p + 0x34, 0x400000, self.section_alignment, self.file_alignment)
        struct.pack_into("<II", image, p + 0x50, image_end, self.headers_size)
        struct.pack_into("<H", image, p + 0x5C, 3)
        struct.pack_into("<I", image, p + 0x74, self.data_dir_count)
        for index, (rva, dsize) in self.data_dirs.items():
            if index < self.data_dir_count:
                struct.pack_into("<II", image, p + 0x78 + 8 * index, rva, dsize)
        for i, (name, rva, vsize, raddr, rsize, body) in enumerate(self.sections):
            h = table + 40 * i
            image[h:h + 8] = name.encode()[:8].ljust(8, b"\0")
            struct.pack_into("<IIII", image, h + 8, vsize, rva, rsize, raddr)
            struct.pack_into("<I", image, h + 36, 0x40000040)
            image[raddr:raddr + len(body)] = body
        return bytes(image) + self.overlay


def relocation_table(entries):
    """Base relocation blocks for (rva, type) pairs in order, then the end block."""
    out = bytearray()
    blocks = []
    for rva, kind in entries:
        page = rva & ~0xFFF
        if not blocks or blocks[-1][0] != page:
            blocks.append((page, []))
        blocks[-1][1].append((kind << 12) | (rva - page))
    for page, words in blocks:
        if len(words) % 2:
            words.append(0)
        out += struct.pack("<II", page, 8 + 2 * len(words))
        out += b"".join(struct.pack("<H", w) for w in words)
    return bytes(out + bytes(8))


def export_directory(functions, section_rva):
    directory = bytearray(40)
    struct.pack_into("<IIIIIII", directory, 12, section_rva + 40, 1, functions, functions,
                     section_rva + 40, section_rva + 40, section_rva + 40)
    return bytes(directory)


def named_export_directory(rva, base, functions, names, forwards=()):
    """A directory with its tables and texts behind it, as link.exe-style
    linkers lay it out: `functions` are RVAs (or ("forward", i) for the
    text forwards[i]), `names` (name, slot) pairs in name table order."""
    data = bytearray(40 + 4 * len(functions) + 6 * len(names))

    def text_at(text):
        at = rva + len(data)
        data.extend(text + b"\0")
        return at

    struct.pack_into("<IIIIIII", data, 12, text_at(b"lib.dll"), base, len(functions), len(names),
                     rva + 40, rva + 40 + 4 * len(functions), rva + 40 + 4 * len(functions) + 4 * len(names))
    for i, (name, slot) in enumerate(names):
        struct.pack_into("<I", data, 40 + 4 * len(functions) + 4 * i, text_at(name))
        struct.pack_into("<H", data, 40 + 4 * len(functions) + 4 * len(names) + 2 * i, slot)
    forward_rvas = [text_at(text) for text in forwards]
    for i, value in enumerate(functions):
        if isinstance(value, tuple):
            value = forward_rvas[value[1]]
        struct.pack_into("<I", data, 40 + 4 * i, value)
    return bytes(data)


def export_directory_seeds():
    seeds = {}
    # In ".rdata", found through data directory entry 0: aliases, an export
    # by ordinal only, a forwarder, an address in no section.
    rdata = Pe()
    rdata.add_section(".text", 0x1000, 0x200, b"\xC3" * 16)
    rdata.add_section(".data", 0x100, 0x200)
    section = rdata.add_section(".rdata", 0x400, 0x400)
    directory = named_export_directory(
        section[1] + 0x40, 1, [0x1000, 0x1010, 0x2004, ("forward", 0), 0x90000, 0],
        [(b"add_one", 0), (b"far", 4), (b"plus_one", 0), (b"sleep", 3), (b"value", 2)], [b"KERNEL32.Sleep"])
    section[5] = bytes(0x40) + directory
    rdata.data_dirs = {0: (section[1] + 0x40, len(directory))}
    seeds["rdata_directory"] = rdata.build()

    # Names in the headers, behind the section table.
    headers = Pe()
    headers.add_section(".text", 0x1000, 0x200)
    section = headers.add_section(".rdata", 0x200, 0x200)
    directory = named_export_directory(0x300, 5, [0x1000, 0x1004], [(b"first", 0), (b"second", 1)])
    image = bytearray(headers.build())
    image[0x300:0x300 + len(directory)] = directory
    struct.pack_into("<II", image, 0x80 + 0x78, 0x300, len(directory))
    seeds["directory_in_headers"] = bytes(image)
    return seeds


def pe_seeds():
    seeds = {}
    plain = Pe()
    plain.add_section(".text", 0x1234, 0x1400, b"\x55\x8B\xEC\xC3")
    plain.add_section(".bss", 0x800, 0)
    plain.add_section(".data", 0x100, 0x200, b"data")
    seeds["three_sections"] = plain.build()

    with_tables = Pe()
    text = with_tables.add_section(".text", 0x2000, 0x2000, b"\xC3" * 16)
    with_tables.add_section(".data", 0x200, 0x200)
    edata = with_tables.add_section(".edata", 0x400, 0x400)
    edata[5] = export_directory(3, edata[1])
    reloc = with_tables.add_section(".reloc", 0x200, 0x200)
    reloc[5] = relocation_table([(text[1] + 0x10, 3), (text[1] + 0x20, 3), (text[1] + 0x1FFE, 3),
                                 (text[1] + 0x2000 - 0x1000 + 0x4, 2)])
    with_tables.data_dirs = {0: (edata[1], 0x400), 5: (reloc[1], 0x200)}
    seeds["edata_and_reloc"] = with_tables.build()

    odd_blocks = Pe()
    text = odd_blocks.add_section(".text", 0x1000, 0x200)
    reloc = odd_blocks.add_section(".reloc", 0x100, 0x200)
    # A block of size 8, ABSOLUTE words and an address outside every section.
    reloc[5] = (struct.pack("<IIHH", text[1], 12, 0x3010, 0x0000) +
                struct.pack("<IIHH", 0x7000000, 12, 0x3004, 0x3008) + struct.pack("<II", text[1], 8))
    seeds["reloc_odd_blocks"] = odd_blocks.build()

    small_directory = Pe(data_dir_count=5)
    small_directory.add_section(".text", 0x100, 0x200)
    seeds["five_directory_entries"] = small_directory.build()

    overlay = Pe()
    overlay.add_section(".text", 0x100, 0x200)
    overlay.add_section(".rdata", 0x100, 0x200)
    overlay.pointer_to_symbol_table = 0x800
    overlay.overlay = b"\x01symbols\x00" * 4
    seeds["overlay_symbols"] = overlay.build()

    tight = Pe(headers_size=0x200, file_alignment=0x200)
    tight.add_section(".text", 0x100, 0x200)
    seeds["no_header_room"] = tight.build()[:0x400]

    cut = Pe()
    cut.add_section(".text", 0x100, 0x200)
    seeds["cut_short"] = cut.build()[:0x180]
    seeds["dos_stub_only"] = b"MZ" + bytes(62)
    seeds.update(export_directory_seeds())
    return seeds


def example_files(folder, suffixes):
    base = ROOT / "examples" / folder
    if not base.is_dir():
        return {}
    return {p.name: p.read_bytes() for p in sorted(base.rglob("*"))
            if p.is_file() and p.suffix.lower() in suffixes and p.stat().st_size <= 256 * 1024}


MAP_TEXT = (b"out.dll\n\nTimestamp is 5e0f1a2b (Fri Jan  3 10:00:11 2020)\n"
            b"Preferred load address is 00400000\n\n"
            b"  Address         Publics by Name               Rva+Base\n\n"
            b"  0001:00000000   _start                        00401000\n"
            b"  0001:00000010   ?Run@@YAXXZ                   00401010\n"
            b"  0002:00000004   @fast@8                       00402004\n"
            b"  0003:00000000   data_item                     00403000\n")
MAP_LINKER = (b" Start         Length     Name                   Class\n"
              b" 0001:00000000 00001000H .text                  CODE\n\n"
              b"  Address         Publics by Name\n\n"
              b" 0001:00000020       _main\r\n 0001:00000040       _helper\r\n\r\n"
              b" entry point at 0001:00000020\n")
MAP_BAD = [b"0 warnings\n", b"  0001:00000010\n", b"  0001 00000010 name\n",
           b"  0041:00000010 masked\n  0001:00000010 Foo\n  0001:00000020 foo\n",
           b"  0001:00000010 A\n  0001:00000010 B\n", b"  01000:00000001 five_digit\n"]
# A linker map as lld-link /MAP writes it (link.exe and the map commands of
# disassemblers write the same shape), its tables and end markers.
LINKER_HEAD = (b" game\n\n Timestamp is 5f5e1000 (Sun Sep 13 12:26:40 2020)\n\n"
               b" Preferred load address is 00400000\n\n"
               b" Start         Length     Name                   Class\n"
               b" 0001:00000000 00000078H .text                   CODE\n"
               b" 0002:00000000 0000001cH .data                   DATA\n\n"
               b"  Address         Publics by Value              Rva+Base       Lib:Object\n\n")
LINKER_MAP = (LINKER_HEAD +
              b" 0000:00000000       ___safe_se_handler_count   00000000     <absolute>\n"
              b" 0001:00000000       _game_start@12             00401000 f   game.obj\n"
              b" 0001:00000020       @fast@8                    00401020 f   game.obj\n"
              b" 0001:00000040       ?Method@Class@@QAEXXZ      00401040 f   game.obj\n"
              b" 0002:00000004       _count                     00402004     game.obj\n\n"
              b" entry point at        0001:00000000\n\n Static symbols\n\n"
              b" 0001:00000060       _helper                    00401060 f   game.obj\n"
              b" 0002:00000008       _count                     00402008     other.obj\n")
LINKER_MARKERS = (LINKER_HEAD + b"\t0001:00000010\t_run\r\n Static symbols\r\n 0001:00000020 _local\r\n"
                  b"FIXUPS: 1010 -10 -20\r\n\r\n Exports\r\n\r\n  ordinal    name\r\n        1    _run\r\n"
                  b"Line numbers for game.obj(game.c) segment .text\n")
DISASSEMBLER_MAP = (b"\n Start         Length     Name                   Class\n"
                    b" 0001:00000000 000012A4H .text                   CODE\n"
                    b" 0005:00000000 00000020H extern                  XTRN\n\n"
                    b"Detailed map of segments\n\n"
                    b"  Address         Publics by Value\n\n"
                    b" 0001:00000000       start\n 0002:00000010       dword_402010\n\n"
                    b"Program entry point at 0001:00000000\n")
# nm output for an image whose section n lies at 0x400000 + n * 0x10000.
NM_OUTPUT = (b"00420000 D __data_start__\n         U _ExitProcess@4\n00410010 t _helper\n"
             b"00410000 T _game_start@12\n00420004 D _count\n0043fffc B _buffer\n00410040 R _table\n"
             b"00410050 T @fast@8\n00410060 T ___main\n         w __gmon_start__\n00400000 A ___ImageBase\n")
NM_BAD = [b"00410000 T\n", b"0040z000 T _x\n", b"00500000 T _far\n", b"00410000 TT _x\n"]
RMAP_TEXT = (b"; Relocations list file for out.dll\n"
             b"; This file can be loaded by Dirsmith in order to\n"
             b"; rebuild relocation table inside target PE file.\n\n"
             b"  0001:00000010       HIGHLOW  ; RVA=0x00001010\n"
             b"  0001:00000FFE       HIGHLOW  ; RVA=0x00001FFE\n"
             b"  0001:00001000       LOW      ; RVA=0x00002000\n"
             b"  0002:000001A8       DIR64    ; RVA=0x000031A8\n"
             b"  0001:00000020       MIPS_JMPADDR ; RVA=0x00001020\n")
RMAP_BAD = [b"header\n", b"  1000:00000010 HIGHLOW\n", b"  0FFF:00000010 highlow\n",
            b"  0001:00000010\n", b"  0001:00000010 NOTATYPE\n", b"\t0001:00000010 HighLow\r\n"]


def rebuild_input(flags, map_text, rmap_text, image):
    return struct.pack("<BHH", flags, len(map_text), len(rmap_text)) + map_text + rmap_text + image


def riff(form, chunks, declared=None, tail=b""):
    body = form + b"".join(tag + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")
                           for tag, data in chunks)
    size = len(body) if declared is None else declared
    return b"RIFF" + struct.pack("<I", size) + body + tail


def wav_seeds():
    fmt = struct.pack("<HHIIHH", 1, 1, 22050, 22050, 1, 8)
    pcm = bytes(range(0, 256, 8))
    return {
        "pcm8": riff(b"WAVE", [(b"fmt ", fmt), (b"data", pcm)]),
        "tail24": riff(b"WAVE", [(b"fmt ", fmt), (b"data", pcm)], tail=bytes(24)),
        "tail25": riff(b"WAVE", [(b"fmt ", fmt), (b"data", pcm)], tail=bytes(25)),
        "short_by_8": riff(b"WAVE", [(b"data", pcm)], declared=len(pcm) + 12 + 8),
        "size_zero": b"RIFF" + bytes(96),
        "too_large": b"RIFF" + struct.pack("<I", 0x8000001) + b"WAVE",
        "other_form": riff(b"AVI ", [(b"LIST", b"x" * 7)]),
        "lower_case": b"riff" + bytes(12),
        "header_only": b"RIFF\x04",
    }


def sample(name, sfxid, data):
    return bytes([len(name)]) + name + bytes([sfxid & 0xFF]) + struct.pack("<H", len(data)) + data


def dat_seeds():
    boom = riff(b"WAVE", [(b"data", b"\x80" * 40)])
    other = riff(b"WAVE", [(b"data", b"\x7F" * 40)])
    return {
        "empty_bank": b"",
        "one": sample(b"sounds/boom.wav", 3, boom),
        "same_file_twice": sample(b"boom.wav", 1, boom) + sample(b"boom.wav", 2, boom),
        "same_name_other_bytes": sample(b"a/boom.wav", 1, boom) + sample(b"b/boom.wav", 2, other),
        "long_names": sample(b"x/abcdefghijklmnopqrstuvwxyz.wav", 0xFF, boom) +
                      sample(b"y/abcdefghijklmnopqrs.wav", 0, boom),
        "backslash_and_slash_end": sample(b"dir\\sub\\snd.wav", 0, other) + sample(b"dir/", 0, b""),
    }


def bank(samples, records, trailer_mark=1):
    """A DAT bank laid out as the packer writes it: the sample bytes, record
    0, the records as (name, offset, size, sfxid), the trailer."""
    data = b"".join(samples)
    d, s = len(data), 32 * (len(records) + 1)
    directory = bytes(26) + struct.pack("<I", d + s) + bytes(2)
    for name, offset, size, sfxid in records:
        directory += name.ljust(18, b"\0") + struct.pack("<III", offset, 0, size) + bytes([sfxid, 0])
    table = b"\xFF" * 32 + struct.pack("<IIII", d, 0, s, d) + b"\xFF" * 96
    footer = struct.pack("<19I", *([0] * 4 + [d, s] + [0] * 12 + [d + s]))
    block1 = bytes(5) + bytes([trailer_mark]) + bytes(12)
    return data + directory + block1 + table + footer


def padded(data):
    return data + bytes(-len(data) % 16)


def sound_bank_seeds():
    boom = padded(riff(b"WAVE", [(b"data", b"\x80" * 40)]))
    other = padded(riff(b"WAVE", [(b"data", b"\x7F" * 40)]))
    n = len(boom)
    return {
        "empty": bank([], []),
        "shared": bank([boom, other], [(b"boom.wav", 0, n, 1), (b"click.wav", n, n, 2), (b"boom.wav", 0, n, 3)]),
        "same_names": bank([boom, other], [(b"a.wav", 0, n, 1), (b"A.WAV", n, n, 2), (b"2", 0, n, 3)]),
        "unsafe_names": bank([boom, other], [(b"../x", 0, n, 1), (b"CON", n, n, 2)]),
        "unusual": bank([b"RIFX" + bytes(12), boom], [(b"a" * 18, 0, 16, 1), (b"b", 8, 16, 2)], trailer_mark=7),
    }


def sound_list_seeds():
    return {
        "typical": b"; sound list\nboom.wav 3\nsub/click.wav -1\nwhoosh.wav 12abc extra\n",
        "crlf": b"header\r\nboom.wav 1\r\n\t \r\nbeep.wav\r\n",
        "no_newline": b"first line only",
        "limits": b"x\nbig.wav 99999999999\nsmall.wav -99999999999\nword.wav abc\n",
        "long_line": b"x\n" + b"n" * 5000 + b".wav 1\n",
    }


def write_corpus(target, seeds):
    folder = CORPUS / target
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, data in seeds.items():
        digest = hashlib.sha1(data).hexdigest()[:8]
        (folder / f"{name}-{digest}").write_bytes(data)


def main():
    pe = pe_seeds()
    pe.update(example_files("pe", {".exe", ".dll"}))
    for target in ("pe_headers", "relocation_section", "export_section"):
        write_corpus(target, pe)

    maps = {"dirsmith_written": b"\x03\x00" + MAP_TEXT, "linker": b"\x01\x01" + MAP_LINKER,
            "prefix_long": b"\x03\x03" + MAP_TEXT, "decorated_prefix": b"\x03\x02" + MAP_TEXT,
            "empty": b"\x00\x00"}
    maps.update({f"bad{i}": b"\x01\x00" + text for i, text in enumerate(MAP_BAD)})
    maps.update({name: b"\x04\x01" + data for name, data in example_files("pe", {".map"}).items()})
    write_corpus("map_file", maps)

    # Byte 0: the form (0 auto, 1 plain, 2 linker, 3 nm) | 4 statics | 8
    # strip underscore | 16 verbose; byte 1: the number of sections.
    symbols = {"linker_auto": b"\x00\x03" + LINKER_MAP, "linker_statics_strip": b"\x0e\x03" + LINKER_MAP,
               "linker_verbose": b"\x12\x03" + LINKER_MAP, "linker_markers_statics": b"\x06\x03" + LINKER_MARKERS,
               "disassembler_auto": b"\x00\x02" + DISASSEMBLER_MAP, "no_table": b"\x02\x03" + MAP_LINKER,
               "nm": b"\x03\x03" + NM_OUTPUT, "nm_strip_verbose": b"\x1b\x03" + NM_OUTPUT,
               "plain_auto": b"\x00\x03" + MAP_TEXT, "plain_strip": b"\x09\x03" + MAP_TEXT,
               # Lines beyond what the line reader hands out whole.
               "long_title_auto": b"\x00\x03 " + b"t" * 5000 + b"\n" + LINKER_MAP,
               "long_line_nm": b"\x03\x03" + NM_OUTPUT + b"00410000 t " + b"n" * 4200 + b"\n"}
    symbols.update({f"nm_bad{i}": b"\x03\x03" + text for i, text in enumerate(NM_BAD)})
    symbols.update({f"plain_bad{i}": b"\x00\x03" + text for i, text in enumerate(MAP_BAD)})
    symbols.update({name: b"\x00\x04" + data for name, data in example_files("pe", {".map"}).items()})
    write_corpus("symbol_file", symbols)

    rmaps = {"dirsmith_written": b"\x02" + RMAP_TEXT, "comments_only": b"\x01; one\n\n; two\n",
             "no_sections": b"\x00" + RMAP_TEXT}
    rmaps.update({f"bad{i}": b"\x01" + text for i, text in enumerate(RMAP_BAD)})
    rmaps.update({name: b"\x04" + data for name, data in example_files("pe", {".rmap"}).items()})
    write_corpus("rmap_file", rmaps)

    # One line each, then bytes behind its NUL that must not count.
    lines = {"written_rmap": b"  0001:00000010       HIGHLOW  ; RVA=0x00001010",
             "written_map": b"  0001:00001234   _name                         00401234",
             "short_numbers": b"1:10 x", "glued_name": b"0001:00000010HIGHLOW", "blank_after_colon": b"0001: 10 n",
             "prefixes": b"0x1:+0X2 -3 n", "five_digit_segment": b"00010:00000010 x",
             "nine_digit_offset": b"0001:000000010 x", "seventeen_digits": b"11111111111111111:1 n",
             "cut_segment": b"000\x000:00000000 n\x00:00000000",
             "cut_offset": b"0001:0000\x0000000 n", "no_name": b"0001:00000010\x00   name",
             "long_name": b"0001:00000010 " + b"n" * 300}
    write_corpus("list_text", lines)

    short_map = b"  0001:00000000 _start\n  0001:00000010 ?Run@@YAXXZ\n  0002:00000004 value\n"
    short_rmap = b"  0001:00000010 HIGHLOW\n  0001:00000FFE HIGHLOW\n  0002:00000000 LOW\n"
    rebuilds = {
        "rebuild": rebuild_input(0, short_map, b"", pe["three_sections"]),
        "rebuild_relocs_verbose": rebuild_input(4 | 2 | 8 | 16, short_map, short_rmap, pe["three_sections"]),
        "rebuild_reuse_sections": rebuild_input(4, short_map, short_rmap, pe["edata_and_reloc"]),
        "rebuild_in_place": rebuild_input(32 | 4, short_map, short_rmap, pe["overlay_symbols"]),
        "rebuild_no_room": rebuild_input(0, short_map, b"", pe["no_header_room"]),
        "extract": rebuild_input(1 | 4, b"", b"", pe["edata_and_reloc"]),
        "extract_odd_blocks": rebuild_input(1 | 4 | 2, b"", b"", pe["reloc_odd_blocks"]),
    }
    examples = example_files("pe", {".exe", ".dll", ".map", ".rmap"})
    any_map = next((data for name, data in examples.items() if name.endswith(".map")), short_map)
    for name, image in examples.items():
        if name.lower().endswith((".exe", ".dll")):
            stem = name.rsplit(".", 1)[0]
            map_text = examples.get(stem + ".map", any_map)
            rmap_text = examples.get(stem + ".rmap", b"")
            flags = 4 if rmap_text else 0
            rebuilds[f"example_{name}"] = rebuild_input(flags, map_text, rmap_text, image)
            rebuilds[f"example_extract_{name}"] = rebuild_input(1 | 4, b"", b"", image)
    write_corpus("rebuild", rebuilds)

    lists = sound_list_seeds()
    lists.update(example_files("sounds", {".txt"}))
    write_corpus("sound_list", lists)
    wavs = wav_seeds()
    wavs.update(example_files("sounds", {".wav"}))
    write_corpus("wav_reader", wavs)
    write_corpus("dat_writer", dat_seeds())
    write_corpus("sound_bank", sound_bank_seeds())


if __name__ == "__main__":
    main()
