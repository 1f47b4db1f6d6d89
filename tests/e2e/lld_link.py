"""Files as the link.exe family of linkers writes them, checked against
dirsmith: Debian's clang and lld-link (installed by .ci/run).

    lld_link.py <e2e-config.json> <step>

The fixtures are built here, in a scratch folder, from sources of this
repository: examples/pe/game.c compiled by clang for i686-pc-windows-msvc
(freestanding, no C runtime), with the load configuration of
tests/e2e/load_config.c (whose SafeSEH fields give the map file absolute
symbols, as the C runtime's does), linked by lld-link with /MAP, once with
/FIXED (no ".reloc", as old programs were shipped) and once with
relocations; and tests/e2e/exports.c linked as a DLL with a .def file.

Steps (one ctest test each):
  fixture       the two links of game.c: map files with a public-symbol
                table, ".reloc" only in the relocatable one, the other
                sections in the same places
  relocations   dirsmith -x -r on the relocatable EXE lists exactly the
                relocations objdump -p decodes
  loader        the map file of the /FIXED link, unedited, and the
                relocations extracted from the other link rebuild the /FIXED
                EXE into a DLL (the same bytes whether the form is found or
                named); its absolute symbols are skipped; under Wine the DLL
                loads away from its base and its exports give the right
                results
  round_trip    the DLL rebuilt from the map file (its names as written)
                gives back a .MAP and an .RMAP file from which fixed.exe
                rebuilds into the same exports and relocations (objdump -p)
  dll_extract   dirsmith -x on the lld-link DLL: every named export at its
                address (from data directory entry 0, in ".rdata"); the
                forwarder and the export by ordinal only are listed in the
                .MAP file's header and left out of its entries
  aliases       the DLL's names that share an address come back from
                extract mode; rebuilt from the extracted .MAP and .RMAP
                files they are refused without --allow-aliases and give the
                same exports and relocations with it (objdump -p)
"""

import os
import re

from e2e_support import (MINGW, base_relocations_of, build_loader, check, check_equal,
                         check_extracted_rebuild, check_loaded_dll, map_entries,
                         need_mingw_and_wine, need_tools, objdump, read_bytes, rmap_entries, run,
                         run_step, scratch_folder, section_rvas, sections_of,
                         without_export_timestamp)

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_BASE = 0x400000

CLANG = ["clang", "--target=i686-pc-windows-msvc", "-ffreestanding", "-fno-asynchronous-unwind-tables",
         "-O1", "-c"]
# No time stamp and no default libraries: the files depend on the sources alone.
LINK = ["lld-link", "/nologo", "/brepro", "/nodefaultlib"]

# The DLL's exports: two pairs of names for one function each, data, an
# export by ordinal only and a forwarder.
EXPORTS_DEF = """LIBRARY exports.dll
EXPORTS
  add_one
  plus_one=add_one
  twice
  doubled=twice
  bump
  apply
  counter DATA
  operations DATA
  hidden=bump @40 NONAME
  sleep_for=KERNEL32.Sleep
"""


def need_llvm():
    need_tools("clang", "lld-link", MINGW + "objdump")


def dirsmith(config, args, cwd, expect_code=0):
    return run(config.dirsmith + args, cwd, expect_code)


def build_game_links(config, folder):
    """game.c with its load configuration as fixed.exe (+ fixed.map) and
    reloc.exe (+ reloc.map)."""
    run(CLANG + [os.path.join(config.examples, "pe", "game.c"), "-o", "game.obj"], folder)
    run(CLANG + [os.path.join(HERE, "load_config.c"), "-o", "load_config.obj"], folder)
    common = LINK + ["/entry:game_start", "/subsystem:windows", f"/base:{IMAGE_BASE:#x}", "game.obj",
                     "load_config.obj"]
    run(common + ["/fixed", "/map:fixed.map", "/out:fixed.exe"], folder)
    run(common + ["/dynamicbase", "/map:reloc.map", "/out:reloc.exe"], folder)


def build_exports_dll(folder):
    """exports.c as exports.dll (+ exports.map), with relocations."""
    with open(os.path.join(folder, "exports.def"), "w", encoding="ascii", newline="\n") as f:
        f.write(EXPORTS_DEF)
    run(CLANG + [os.path.join(HERE, "exports.c"), "-o", "exports.obj"], folder)
    run(LINK + ["/dll", "/noentry", "/def:exports.def", "/map:exports.map", "/out:exports.dll",
                "exports.obj"], folder)


def export_table(path, cwd):
    """What objdump -p decodes of the export table: ({name: slot},
    {slot: ("rva", value) or ("forward", text)})."""
    text = objdump("-p", path, cwd)
    slots = {}
    for m in re.finditer(r"^\t\[\s*(\d+)\] \+base\[\s*\d+\] ([0-9a-f]+) (Export|Forwarder) RVA(?: -- (\S+))?$",
                         text, re.M):
        slot = int(m.group(1))
        slots[slot] = ("forward", m.group(4)) if m.group(3) == "Forwarder" else ("rva", int(m.group(2), 16))
    names_part = text.split("[Ordinal/Name Pointer] Table", 1)
    check(len(names_part) == 2, f"objdump -p lists no export names for {path}:\n{text}")
    names = {name: int(slot) for slot, name in re.findall(r"^\t\[\s*(\d+)\] (\S+)$", names_part[1], re.M)}
    return names, slots


def named_addresses(path, cwd):
    """{name: rva} of the named exports that are no forwarders."""
    names, slots = export_table(path, cwd)
    return {name: slots[slot][1] for name, slot in names.items() if slots[slot][0] == "rva"}


def map_addresses(map_path, image, cwd):
    """{name: rva} of a .MAP file's entries, by the image's sections."""
    rvas = section_rvas(image, cwd)
    return {name: rvas[segment] + offset for segment, offset, name in map_entries(map_path)}


def map_publics(map_path):
    """The public-symbol table of a linker map, read here on its own terms:
    (line number, segment, offset, name, Rva+Base) for each line from the
    column header to the "entry point at" line."""
    publics = []
    inside = False
    with open(map_path, encoding="ascii") as f:
        for number, line in enumerate(f, start=1):
            fields = line.split()
            if "Publics by Value" in line:
                inside = True
            elif inside and fields[:1] == ["entry"]:
                break
            elif inside and fields:
                segment, offset = fields[0].split(":")
                publics.append((number, int(segment, 16), int(offset, 16), fields[1], int(fields[2], 16)))
    return publics


def header_lines(map_path):
    """The comment lines that extract mode writes into the .MAP header."""
    with open(map_path, encoding="ascii") as f:
        return [line.rstrip("\n") for line in f if line.startswith(";")]


# --- Steps ----------------------------------------------------------------

def step_fixture(config):
    need_llvm()
    folder = scratch_folder("lld-fixture")
    build_game_links(config, folder)
    for name in ("fixed.map", "reloc.map"):
        with open(os.path.join(folder, name), encoding="ascii") as f:
            text = f.read()
        for mark in ("Publics by Value", "_game_start@12", "___safe_se_handler_count", "entry point at",
                     "Static symbols"):
            check(mark in text, f"{name} has no {mark!r}:\n{text}")
    plain = sections_of("fixed.exe", folder)
    relocatable = sections_of("reloc.exe", folder)
    check_equal([s[:3] for s in relocatable if s[0] != ".reloc"], [s[:3] for s in plain],
                "sections of reloc.exe other than .reloc")
    check([s[0] for s in relocatable].count(".reloc") == 1, "reloc.exe has no .reloc section")
    check(all(s[0] != ".reloc" for s in plain), "fixed.exe has a .reloc section")
    flags = int(re.search(r"^Characteristics 0x([0-9a-f]+)$", objdump("-p", "fixed.exe", folder), re.M).group(1), 16)
    check(flags & IMAGE_FILE_RELOCS_STRIPPED, "fixed.exe is not marked 'relocations stripped'")


def step_relocations(config):
    need_llvm()
    folder = scratch_folder("lld-relocations")
    build_game_links(config, folder)
    dirsmith(config, ["-x", "-r", "reloc.rmap", "reloc.exe"], folder)
    rvas = section_rvas("reloc.exe", folder)
    listed = [(rvas[segment] + offset, kind)
              for segment, offset, kind in rmap_entries(os.path.join(folder, "reloc.rmap"))]
    wanted = base_relocations_of("reloc.exe", folder)
    check(len(wanted) > 0, "reloc.exe has no base relocations")
    check_equal(listed, wanted, "relocations in reloc.rmap against objdump -p of reloc.exe")


def prepared_links(config, name):
    """A scratch folder with the two links of game.c and reloc.rmap, the
    relocations that dirsmith extracts from reloc.exe."""
    folder = scratch_folder(name)
    build_game_links(config, folder)
    dirsmith(config, ["-x", "-r", "reloc.rmap", "reloc.exe"], folder)
    return folder


def step_loader(config):
    need_llvm()
    need_mingw_and_wine()
    folder = prepared_links(config, "lld-loader")
    relocations = base_relocations_of("reloc.exe", folder)

    publics = map_publics(os.path.join(folder, "fixed.map"))
    absolute = [(number, name) for number, segment, _, name, _ in publics if segment == 0]
    check_equal([name for _, name in absolute], ["___safe_se_handler_table", "___safe_se_handler_count"],
                "absolute symbols of fixed.map")
    # The names GetProcAddress callers give: the C names, without the
    # compiler's underscore (the string literal's name has none).
    wanted = {name.removeprefix("_"): address - IMAGE_BASE
              for _, segment, _, name, address in publics if segment != 0}

    rebuild = ["--strip-underscore", "fixed.exe", "-m", "fixed.map", "-r", "reloc.rmap"]
    _, out, _ = dirsmith(config, rebuild + ["-o", "game.dll"], folder)
    lines = out.splitlines()
    for line in ("Skipped 2 absolute symbols (segment 0000), which have no place in the image.",
                 f"Got {len(wanted)} entries from .MAP file."):
        check(line in lines, f"the rebuild does not print {line!r}:\n{out}")
    # Named, the form gives the same DLL; verbose mode names what it skipped.
    os.mkdir(os.path.join(folder, "linker"))
    _, out, _ = dirsmith(config, ["-v", "--map-format=linker"] + rebuild + ["-o", "linker/game.dll"], folder)
    lines = out.splitlines()
    for number, name in absolute:
        line = f"Skipped absolute symbol {name[1:]} (line {number})."
        check(line in lines, f"the verbose rebuild does not print {line!r}:\n{out}")
    check(without_export_timestamp(read_bytes(os.path.join(folder, "linker", "game.dll")))
          == without_export_timestamp(read_bytes(os.path.join(folder, "game.dll"))),
          "the DLL rebuilt with --map-format=linker differs from the one rebuilt with the form found")

    check_equal(named_addresses("game.dll", folder), wanted,
                "exports of game.dll (objdump -p) against the public symbols of fixed.map")
    check_equal(base_relocations_of("game.dll", folder), relocations,
                "relocations of game.dll against reloc.exe (objdump -p)")
    build_loader(folder)
    check_loaded_dll(config, folder, "game.dll", wanted, relocations)


def step_round_trip(config):
    need_llvm()
    folder = prepared_links(config, "lld-round-trip")
    # The names as the map file writes them this time: _game_start@12 and
    # the string literal's ??_C@...$AA@ come back from the export table.
    _, out, _ = dirsmith(config, ["fixed.exe", "-m", "fixed.map", "-r", "reloc.rmap", "-o", "game.dll"],
                         folder)
    publics = [name for _, segment, _, name, _ in map_publics(os.path.join(folder, "fixed.map"))
               if segment != 0]
    check(f"Got {len(publics)} entries from .MAP file." in out.splitlines(), f"rebuild output:\n{out}")
    out = check_extracted_rebuild(config, folder, "fixed.exe", "game.dll")
    check(f"Got {len(publics)} exports from .DLL file." in out.splitlines(), f"extract output:\n{out}")
    extracted = [name for _, _, name in map_entries(os.path.join(folder, "back.map"))]
    check_equal(sorted(extracted), sorted(publics),
                "names in the extracted .MAP against the public symbols of fixed.map")


def step_dll_extract(config):
    need_llvm()
    folder = scratch_folder("lld-dll-extract")
    build_exports_dll(folder)
    _, out, _ = dirsmith(config, ["-x", "-m", "back.map", "exports.dll"], folder)
    names, slots = export_table("exports.dll", folder)
    wanted = named_addresses("exports.dll", folder)
    check_equal(len(wanted), 8, "named exports of exports.dll that are no forwarders")
    check(re.search(r"^Exports section '\.rdata' located at RAW ", out, re.M) is not None,
          f"the directory was not read from .rdata:\n{out}")
    check("Got 8 exports from .DLL file." in out.splitlines(), f"extract output:\n{out}")
    check("Left out 2 exports that a .MAP file cannot carry; its header lists them." in out.splitlines(),
          f"extract output:\n{out}")
    back = os.path.join(folder, "back.map")
    check_equal(map_addresses(back, "exports.dll", folder), wanted, "exports in back.map")
    # The entries come in the order of the name table.
    listed = [name for _, _, name in map_entries(back)]
    check_equal(listed, sorted(wanted, key=lambda name: names[name]), "order of the entries in back.map")

    forward = [slots[slot][1] for name, slot in names.items() if name == "sleep_for"]
    hidden = [slot for slot, (kind, _) in slots.items() if kind == "rva" and slot not in names.values()]
    check_equal(len(forward) + len(hidden), 2, "forwarders and exports by ordinal only")
    header = "\n".join(header_lines(back))
    check(f", forwarded to {forward[0]}" in header and "sleep_for" in header,
          f"the header does not list the forwarder:\n{header}")
    check(re.search(r"by ordinal only, at RVA [0-9A-F]{8}$", header, re.M) is not None,
          f"the header does not list the export by ordinal only:\n{header}")
    # Two names share a slot: a rebuild numbers them afresh, and says so.
    check("; The file's ordinals differ from those of a rebuild" in header,
          f"the header does not note the renumbering:\n{header}")


def step_aliases(config):
    need_llvm()
    folder = scratch_folder("lld-aliases")
    build_exports_dll(folder)
    dirsmith(config, ["-x", "-m", "back.map", "-r", "back.rmap", "exports.dll"], folder)
    wanted = named_addresses("exports.dll", folder)
    check(wanted["plus_one"] == wanted["add_one"] and wanted["doubled"] == wanted["twice"],
          f"exports.dll has no aliases: {wanted}")

    # Rebuilt in place of its own table: refused without the option.
    _, out, _ = dirsmith(config, ["exports.dll", "-m", "back.map", "-r", "back.rmap", "-o", "plain.dll"],
                         folder, expect_code=8)
    check("duplicates. Aborting." in out, f"rebuild output:\n{out}")
    check(not os.path.exists(os.path.join(folder, "plain.dll")), "a refused rebuild wrote its DLL")

    dirsmith(config, ["--allow-aliases", "exports.dll", "-m", "back.map", "-r", "back.rmap",
                      "-o", "rebuilt.dll"], folder)
    check_equal(named_addresses("rebuilt.dll", folder), wanted, "exports of rebuilt.dll (objdump -p)")
    names, slots = export_table("rebuilt.dll", folder)
    check_equal(len(set(names.values())), len(names), "slots of rebuilt.dll: one per name")
    check_equal(base_relocations_of("rebuilt.dll", folder), base_relocations_of("exports.dll", folder),
                "relocations of rebuilt.dll against exports.dll (objdump -p)")


STEPS = {
    "fixture": step_fixture,
    "relocations": step_relocations,
    "loader": step_loader,
    "round_trip": step_round_trip,
    "dll_extract": step_dll_extract,
    "aliases": step_aliases,
}


if __name__ == "__main__":
    run_step(STEPS)
