"""The PE example's round trip, checked against real tools: GNU binutils for
mingw-w64, python3-pefile, the Wine loader, dlltool and the linker.

    pe_round_trip.py <e2e-config.json> <step>

Steps (one ctest test each):
  example     examples/pe/build.sh rebuilds the committed files byte for byte;
              the two links differ only in ".reloc"; the EXE returns 1
  extract     dirsmith -x -r: the .RMAP lists exactly objdump's relocations
  rebuild     dirsmith with the .MAP and the .RMAP: objdump -p and pefile
              see every export, the DLL flag and the relocations
  nm          the output of nm for game.exe, read with --map-format=nm
              --strip-underscore, rebuilds the same DLL and .DEF file,
              byte for byte, as game.map, with the same messages
  loader      under Wine, a program at 0x400000 loads the DLL (so it moves),
              resolves and calls every export; dropping any one relocation
              makes it fail
  implib      dlltool -d makes an import library from the .DEF; a client
              linked against it runs under Wine (both name conventions)
  round_trip  dirsmith -x on the rebuilt DLL gives back a .MAP and an .RMAP
              file from which game.exe rebuilds into the same exports and
              relocations (objdump -p)
"""

import os
import re
import sys

from e2e_support import (MINGW, base_relocations_of, build_loader, characteristics_of, check,
                         check_equal, check_extracted_rebuild, check_loaded_dll,
                         compile_windows_program, copy_in, def_exports, exports_of, map_entries,
                         need_mingw_and_wine, need_tools, read_bytes, rmap_entries, run, run_step,
                         scratch_folder, section_rvas, sections_of, skip, wine,
                         without_export_timestamp)

HERE = os.path.dirname(os.path.abspath(__file__))
IMAGE_BASE = 0x400000
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_FILE_DLL = 0x2000


def example_files(config):
    folder = os.path.join(config.examples, "pe")
    return {name: os.path.join(folder, name)
            for name in ("game.exe", "game_reloc.exe", "game.map", "game.c", "build.sh")}


def dirsmith(config, args, cwd, expect_code=0):
    return run(config.dirsmith + args, cwd, expect_code)


def linker_relocations(folder):
    """The relocations the linker wrote into game_reloc.exe, per objdump."""
    relocations = base_relocations_of("game_reloc.exe", folder)
    check(len(relocations) > 0, "game_reloc.exe has no base relocations")
    return relocations


def extract_rmap(config, folder):
    """Step 2's command: game_reloc.exe's relocations into game.rmap."""
    dirsmith(config, ["-x", "-r", "game.rmap", "game_reloc.exe"], folder)
    return rmap_entries(os.path.join(folder, "game.rmap"))


def rebuild_dll(config, folder, extra=()):
    """Step 3's command: game.exe (no .reloc) with game.map and game.rmap
    into game.dll and game.def."""
    dirsmith(config, ["game.exe", "-m", "game.map", "-r", "game.rmap", *extra], folder)


def prepared_folder(config, name):
    """A scratch folder with the example's EXEs and .MAP, and the .RMAP that
    dirsmith extracts from game_reloc.exe."""
    files = example_files(config)
    folder = scratch_folder(name)
    copy_in(folder, files["game.exe"], files["game_reloc.exe"], files["game.map"])
    extract_rmap(config, folder)
    return folder


def expected_exports(folder):
    """Every .MAP name at its section's RVA (from objdump -h of the EXE)
    plus its offset: what the DLL must export."""
    rvas = section_rvas("game.exe", folder)
    return {name: rvas[segment] + offset
            for segment, offset, name in map_entries(os.path.join(folder, "game.map"))}


# --- Step 1 -----------------------------------------------------------------

def step_example(config):
    need_mingw_and_wine(MINGW + "nm", MINGW + "objcopy")
    files = example_files(config)
    folder = scratch_folder("example")
    run(["sh", files["build.sh"], folder], folder)
    for name in ("game.exe", "game_reloc.exe", "game.map"):
        check(read_bytes(os.path.join(folder, name)) == read_bytes(files[name]),
              f"examples/pe/{name} is not what build.sh makes from game.c "
              f"(run examples/pe/build.sh and commit the result)")

    # The committed pair, decoded by objdump: the same sections at the same
    # places, and ".reloc" only in game_reloc.exe.
    plain = sections_of(files["game.exe"], folder)
    with_reloc = sections_of(files["game_reloc.exe"], folder)
    check_equal([s for s in with_reloc if s[0] != ".reloc"], plain,
                "sections of game_reloc.exe other than .reloc")
    check_equal([s[0] for s in with_reloc if s[0] == ".reloc"], [".reloc"],
                ".reloc sections of game_reloc.exe")
    check(all(s[0] != ".reloc" for s in plain), "game.exe has a .reloc section")
    plain_bytes = read_bytes(files["game.exe"])
    reloc_bytes = read_bytes(files["game_reloc.exe"])
    for name, size, _, offset in plain:
        if offset:  # .bss has no body
            check(plain_bytes[offset:offset + size] == reloc_bytes[offset:offset + size],
                  f"section {name} differs between game.exe and game_reloc.exe")
    flags, _ = characteristics_of(files["game.exe"], folder)
    check(flags & IMAGE_FILE_RELOCS_STRIPPED, "game.exe is not marked 'relocations stripped'")

    # A legacy program: its own entry point returns 1, its exit code.
    copy_in(folder, files["game.exe"])
    wine(config, ["game.exe"], folder, expect_code=1)


# --- Step 2 -----------------------------------------------------------------

def step_extract(config):
    need_mingw_and_wine()
    folder = prepared_folder(config, "extract")
    rvas = section_rvas("game_reloc.exe", folder)
    listed = [(rvas[segment] + offset, kind) for segment, offset, kind in
              rmap_entries(os.path.join(folder, "game.rmap"))]
    check_equal(listed, linker_relocations(folder),
                "relocations in game.rmap (as RVA, type) against objdump -p of game_reloc.exe")


# --- Step 3 -----------------------------------------------------------------

def step_rebuild(config):
    need_mingw_and_wine()
    folder = prepared_folder(config, "rebuild")
    rebuild_dll(config, folder)
    wanted = expected_exports(folder)
    check_equal(len(wanted), len(map_entries(os.path.join(folder, "game.map"))),
                "distinct names in game.map")

    # objdump -p: every export at its address, the DLL flag, no "relocations
    # stripped", and exactly the linker's relocations.
    check_equal(exports_of("game.dll", folder), wanted, "exports of game.dll per objdump -p")
    flags, names = characteristics_of("game.dll", folder)
    check(flags & IMAGE_FILE_DLL and "DLL" in names, f"game.dll is not marked DLL: {names}")
    check(not flags & IMAGE_FILE_RELOCS_STRIPPED and "relocations stripped" not in names,
          f"game.dll still says its relocations are stripped: {names}")
    check_equal(base_relocations_of("game.dll", folder), linker_relocations(folder),
                "relocations of game.dll against those of game_reloc.exe (objdump -p)")

    # The .DEF file names the same exports at the same RVAs.
    check_equal(def_exports(os.path.join(folder, "game.def")), wanted, "exports in game.def")

    # The sections of game.exe reach the DLL unchanged.
    exe_bytes = read_bytes(os.path.join(folder, "game.exe"))
    dll_bytes = read_bytes(os.path.join(folder, "game.dll"))
    dll_sections = {s[0]: s for s in sections_of("game.dll", folder)}
    for name, size, vma, offset in sections_of("game.exe", folder):
        check(name in dll_sections and dll_sections[name][2] == vma,
              f"section {name} of game.exe is missing or moved in game.dll")
        dll_offset = dll_sections[name][3]
        if offset:
            check(exe_bytes[offset:offset + size] == dll_bytes[dll_offset:dll_offset + size],
                  f"section {name} changed on the way into game.dll")

    check_with_pefile(folder, wanted, linker_relocations(folder))


def check_with_pefile(folder, wanted_exports, wanted_relocations):
    """Debian's python3-pefile parses the DLL without a warning and finds the
    same exports and relocations."""
    try:
        import pefile
    except ImportError:
        skip(f"python3-pefile is not installed for {sys.executable}")
    # fast_load, then full_load: every header and directory is parsed as a
    # plain load does, without one content statistic that a load adds, a
    # warning when zero bytes make up more than half the file. A file this
    # small is mostly alignment padding (game.exe trips it too); it says
    # nothing about the tables.
    pe = pefile.PE(os.path.join(folder, "game.dll"), fast_load=True)
    pe.full_load()
    check_equal(pe.get_warnings(), [], "pefile warnings for game.dll")
    check(pe.is_dll(), "pefile does not take game.dll for a DLL")
    found = {symbol.name.decode("ascii"): symbol.address
             for symbol in pe.DIRECTORY_ENTRY_EXPORT.symbols}
    check_equal(found, wanted_exports, "exports of game.dll per pefile")
    types = {3: "HIGHLOW"}
    relocations = [(entry.rva, types.get(entry.type, str(entry.type)))
                   for block in pe.DIRECTORY_ENTRY_BASERELOC for entry in block.entries
                   if entry.type != 0]
    check_equal(relocations, wanted_relocations, "relocations of game.dll per pefile")
    pe.close()


# --- Step: nm -------------------------------------------------------------

def step_nm(config):
    need_tools(MINGW + "nm")
    folder = prepared_folder(config, "nm")
    _, symbols, _ = run([MINGW + "nm", "game.exe"], folder)
    # What the reader has to leave out is there: absolute symbols, static
    # functions, and the linker's own names of two leading underscores.
    for line in ("00400000 A ___ImageBase", "00401000 t _add_bonus", "T __CTOR_LIST__"):
        check(line in symbols, f"nm game.exe does not list {line!r}:\n{symbols}")
    with open(os.path.join(folder, "game.nm"), "w", encoding="ascii", newline="") as f:
        f.write(symbols)

    _, from_map, _ = dirsmith(config, ["game.exe", "-m", "game.map", "-r", "game.rmap"], folder)
    os.mkdir(os.path.join(folder, "nm"))
    _, from_nm, _ = dirsmith(config, ["game.exe", "--map-format=nm", "--strip-underscore",
                                      "-m", "game.nm", "-r", "game.rmap", "-o", "nm/game.dll"],
                             folder)
    check_equal(from_nm, from_map, "messages of the rebuild from nm's symbols against game.map's")
    for name in ("game.dll", "game.def"):
        built_from_nm = without_export_timestamp(read_bytes(os.path.join(folder, "nm", name)))
        built_from_map = without_export_timestamp(read_bytes(os.path.join(folder, name)))
        check(built_from_nm == built_from_map,
              f"{name} rebuilt from nm's symbols differs from the one rebuilt from game.map")


# --- Step 4 -----------------------------------------------------------------

def step_loader(config):
    need_mingw_and_wine()
    folder = prepared_folder(config, "loader")
    build_loader(folder)
    rebuild_dll(config, folder)
    check_loaded_dll(config, folder, "game.dll", expected_exports(folder), linker_relocations(folder))

    # Without the relocation table the DLL cannot move, and the load fails.
    dirsmith(config, ["game.exe", "-m", "game.map", "-o", "fixed.dll"], folder)
    code, out, _ = wine(config, ["loader.exe", "fixed.dll"], folder, expect_code=None)
    check(code != 0 and "LoadLibrary" in out,
          f"a DLL without relocations loaded away from its base:\n{out}")

    # The calls alone catch any one missing relocation: drop each in turn
    # (no --reloc list this time) and the loader must fail.
    lines = read_bytes(os.path.join(folder, "game.rmap")).decode("ascii").splitlines(True)
    entry_lines = [i for i, line in enumerate(lines) if line.startswith("  0")]
    for dropped in entry_lines:
        with open(os.path.join(folder, "less.rmap"), "w", encoding="ascii", newline="") as f:
            f.writelines(line for i, line in enumerate(lines) if i != dropped)
        dirsmith(config, ["game.exe", "-m", "game.map", "-r", "less.rmap", "-o", "less.dll"],
                 folder)
        code, out, _ = wine(config, ["loader.exe", "less.dll"], folder, expect_code=None)
        check(code != 0, f"the loader's calls pass without {lines[dropped].strip()}")


# --- Step 5 -----------------------------------------------------------------

def build_and_run_client(config, folder, def_name, dlltool_flags):
    run([MINGW + "dlltool", "-d", def_name, "-l", "libgame.a", *dlltool_flags], folder)
    compile_windows_program(os.path.join(HERE, "client.c"), "client.exe", folder, "libgame.a")
    _, out, _ = wine(config, ["client.exe"], folder)
    check_equal(out.replace("\r\n", "\n"), "client: all calls gave the right results\n",
                f"client output with {def_name} {' '.join(dlltool_flags)}")


def step_implib(config):
    need_mingw_and_wine(MINGW + "dlltool")
    folder = prepared_folder(config, "implib")
    rebuild_dll(config, folder)
    # C names in the .MAP (count_move): dlltool's usual i386 rule puts the
    # compiler's underscore in front (_count_move) for the C caller.
    build_and_run_client(config, folder, "game.def", [])

    # Linker names in the .MAP (_count_move, as a linker map lists them):
    # the DLL exports them with the underscore, and dlltool must not add a
    # second one. The mslib .DEF marks the data symbols of segments 2 and 3.
    with open(os.path.join(folder, "game.map"), encoding="ascii") as f:
        text = re.sub(r"^(  0\S+   )(\S+)", r"\1_\2", f.read(), flags=re.M)
    names = [name for _, _, name in map_entries(os.path.join(folder, "game.map"))]
    with open(os.path.join(folder, "linker.map"), "w", encoding="ascii", newline="") as f:
        f.write(text)
    dirsmith(config, ["game.exe", "-m", "linker.map", "-r", "game.rmap", "-o", "game.dll",
                      "-f", "linker.def", "-e", "mslib"], folder)
    exported = sorted(exports_of("game.dll", folder))
    check_equal(exported, sorted("_" + name for name in names), "exports with linker names")
    for line in open(os.path.join(folder, "linker.def"), encoding="ascii"):
        if "_level_sizes" in line:
            check(" DATA ;" in line, f"mslib .DEF does not mark level_sizes as data: {line!r}")
    build_and_run_client(config, folder, "linker.def", ["--no-leading-underscore"])


# --- Step: round trip -----------------------------------------------------

def step_round_trip(config):
    need_mingw_and_wine()
    folder = prepared_folder(config, "round-trip")
    rebuild_dll(config, folder)
    out = check_extracted_rebuild(config, folder, "game.exe", "game.dll")
    check("Got 10 exports from .DLL file." in out.splitlines(), f"extract output:\n{out}")
    check("Left out" not in out, f"extract left exports out:\n{out}")
    check_equal(sorted(map_entries(os.path.join(folder, "back.map"))),
                sorted(map_entries(os.path.join(folder, "game.map"))),
                "entries of the extracted .MAP against game.map")


STEPS = {
    "example": step_example,
    "extract": step_extract,
    "rebuild": step_rebuild,
    "nm": step_nm,
    "loader": step_loader,
    "implib": step_implib,
    "round_trip": step_round_trip,
}


if __name__ == "__main__":
    run_step(STEPS)
