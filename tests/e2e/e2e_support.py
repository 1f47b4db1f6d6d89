"""Shared pieces of the end-to-end checks: the build's configuration, running
programs (natively or under Wine), and independent decoders of what GNU
objdump prints about a PE file.

Every check is a script that ctest runs; a script exits with SKIP (77) when a
tool it needs is not installed, so ctest reports it as skipped, not passed.
"""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77
MINGW = "i686-w64-mingw32-"
HERE = os.path.dirname(os.path.abspath(__file__))
IMAGE_DOS_SIGNATURE = b"MZ"


class CheckFailed(Exception):
    """A check did not hold; the message says which and why."""


def skip(reason):
    print(f"SKIPPED: {reason}")
    sys.exit(SKIP)


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


def check_equal(actual, expected, what):
    if actual != expected:
        raise CheckFailed(f"{what}:\n  expected: {expected!r}\n  actual:   {actual!r}")


def main_guard(run):
    """Runs `run()`, turning a failed check into one clear message and exit 1."""
    try:
        run()
    except CheckFailed as failure:
        print(f"FAILED: {failure}")
        sys.exit(1)
    print("passed")


class Config:
    """What the build tree knows: program commands, folders, the Wine runner."""

    def __init__(self, path):
        with open(path, encoding="utf-8") as f:
            data = json.load(f)
        self.source_dir = data["source_dir"]
        self.binary_dir = data["binary_dir"]
        self.cpack = data["cpack"]
        self.examples = os.path.join(self.source_dir, "examples")
        # Commands as argument lists: a Windows build's programs run through
        # the Wine wrapper, the native ones directly.
        self.dirsmith = data["dirsmith"]
        self.tonehoard = data["tonehoard"]
        self.native_dirsmith = data.get("native_dirsmith") or []
        self.native_tonehoard = data.get("native_tonehoard") or []
        self.windows_programs = bool(data["windows_programs"])
        self.wine_run = data["wine_run"]


def parse_config():
    if len(sys.argv) < 2:
        print(f"usage: {sys.argv[0]} <e2e-config.json> [step]", file=sys.stderr)
        sys.exit(2)
    return Config(sys.argv[1])


def run_step(steps):
    """The main program of a script with several steps: runs the step that
    the second argument names."""
    config = parse_config()
    step = sys.argv[2] if len(sys.argv) > 2 else ""
    if step not in steps:
        print(f"unknown step {step!r}; steps: {', '.join(steps)}", file=sys.stderr)
        sys.exit(2)
    main_guard(lambda: steps[step](config))


def need_tools(*names):
    """Skips the check unless every named program is on the PATH."""
    missing = [name for name in names if shutil.which(name) is None]
    if missing:
        skip("not installed: " + ", ".join(missing))


def need_mingw_and_wine(*extra):
    need_tools(MINGW + "gcc", MINGW + "objdump", "wine", *extra)


def run(command, cwd, expect_code=0, stdin=None):
    """Runs a command; returns (exit code, stdout, stderr) as text. With an
    expected exit code (the default 0) any other code fails the check."""
    result = subprocess.run(command, cwd=cwd, capture_output=True, stdin=subprocess.DEVNULL,
                            check=False)
    out = result.stdout.decode("utf-8", "replace")
    err = result.stderr.decode("utf-8", "replace")
    if expect_code is not None and result.returncode != expect_code:
        raise CheckFailed(f"{' '.join(command)} in {cwd} exited with {result.returncode}, "
                          f"expected {expect_code}\nstdout:\n{out}\nstderr:\n{err}")
    return result.returncode, out, err


def scratch_folder(name):
    """A fresh folder for one check, removed when the process ends."""
    folder = tempfile.mkdtemp(prefix=f"tabulon-e2e-{name}-")
    import atexit
    atexit.register(shutil.rmtree, folder, True)
    return folder


def copy_in(folder, *paths):
    for path in paths:
        shutil.copy(path, folder)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def compile_windows_program(source, output, cwd, *flags):
    """Builds a 32-bit Windows console program at ImageBase 0x400000 (the
    preferred base of the example DLL, which therefore has to move)."""
    run([MINGW + "gcc", "-O1", "-Wall", "-Wextra", "-Werror", "-o", output, source,
         "-Wl,--image-base=0x400000", "-Wl,--disable-dynamicbase", *flags], cwd)


def wine(config, args, cwd, expect_code=0):
    """Runs a Windows program of the checks (a .exe in `cwd`) under Wine."""
    return run(config.wine_run + args, cwd, expect_code)


# --- The loader: a DLL made from game.c, loaded and called under Wine -------

def build_loader(folder):
    """tests/e2e/loader.c as loader.exe in `folder`: a program at the DLL's
    preferred base, so that a DLL it loads must move."""
    compile_windows_program(os.path.join(HERE, "loader.c"), "loader.exe", folder)


def loader_arguments(exports, relocations):
    args = [f"{name}={rva:X}" for name, rva in sorted(exports.items())]
    for rva, _ in relocations:
        args += ["--reloc", f"{rva:X}"]
    return args


def check_loaded_dll(config, folder, dll, exports, relocations):
    """The loader loads `dll` away from its base; every export resolves to
    the module base plus its RVA ({name: rva}), every relocated dword
    ((rva, type) list) points into the moved module, and the calls into
    game.c's functions give the right results."""
    _, out, _ = wine(config, ["loader.exe", dll, *loader_arguments(exports, relocations)], folder)
    check_equal(out.replace("\r\n", "\n"), "all checks passed\n", f"loader output for {dll}")


# --- Independent decoders: what objdump says about a PE file ---------------

def objdump(flag, path, cwd):
    return run([MINGW + "objdump", flag, path], cwd)[1]


def sections_of(path, cwd):
    """The section table as objdump -h prints it: a list of
    (name, size, vma, file offset) in table order; index + 1 is the segment
    number of .MAP and .RMAP files."""
    rows = []
    for line in objdump("-h", path, cwd).splitlines():
        fields = line.split()
        if len(fields) >= 7 and fields[0].isdigit():
            rows.append((fields[1], int(fields[2], 16), int(fields[3], 16), int(fields[5], 16)))
    return rows


def image_base_of(path, cwd):
    match = re.search(r"^ImageBase\s+([0-9a-fA-F]+)$", objdump("-p", path, cwd), re.M)
    check(match is not None, f"objdump -p shows no ImageBase for {path}")
    return int(match.group(1), 16)


def section_rvas(path, cwd):
    """RVA of each section, indexed by segment number (1-based)."""
    base = image_base_of(path, cwd)
    return {index + 1: vma - base for index, (_, _, vma, _) in enumerate(sections_of(path, cwd))}


def base_relocations_of(path, cwd):
    """The base relocations objdump -p decodes, in table order, as
    (rva, type name); the ABSOLUTE padding words are left out."""
    relocations = []
    for match in re.finditer(r"^\treloc\s+\d+ offset\s+[0-9a-f]+ \[([0-9a-f]+)\] (\w+)$",
                             objdump("-p", path, cwd), re.M):
        if match.group(2) != "ABSOLUTE":
            relocations.append((int(match.group(1), 16), match.group(2)))
    return relocations


def characteristics_of(path, cwd):
    """The COFF Characteristics value and the flag names objdump -p lists."""
    text = objdump("-p", path, cwd)
    match = re.search(r"^Characteristics 0x([0-9a-f]+)\n((?:\t.*\n)*)", text, re.M)
    check(match is not None, f"objdump -p shows no Characteristics for {path}")
    return int(match.group(1), 16), [line.strip() for line in match.group(2).splitlines()]


def exports_of(path, cwd):
    """The export table objdump -p decodes: {name: rva}, from its address
    table and its name table (both in ordinal order, ordinal base 1)."""
    text = objdump("-p", path, cwd)
    addresses = [int(m.group(1), 16) for m in
                 re.finditer(r"^\t\[\s*\d+\] \+base\[\s*\d+\] ([0-9a-f]+) Export RVA$", text, re.M)]
    names_part = text.split("[Ordinal/Name Pointer] Table", 1)
    check(len(names_part) == 2, f"objdump -p lists no export names for {path}:\n{text}")
    names = re.findall(r"^\t\[\s*(\d+)\] (\S+)$", names_part[1], re.M)
    exports = {}
    for ordinal_index, name in names:
        exports[name] = addresses[int(ordinal_index)]
    return exports


def check_extracted_rebuild(config, folder, exe, dll):
    """Extract mode on `dll` writes back.map and back.rmap; rebuilt from them,
    `exe` becomes again.dll, which objdump -p shows with the same exports
    and relocations as `dll`. Returns the extract run's standard output."""
    _, out, _ = run(config.dirsmith + ["-x", "-m", "back.map", "-r", "back.rmap", dll], folder)
    run(config.dirsmith + [exe, "-m", "back.map", "-r", "back.rmap", "-o", "again.dll",
                           "-f", "again.def"], folder)
    check_equal(exports_of("again.dll", folder), exports_of(dll, folder),
                f"exports of the DLL rebuilt from what {dll} gave back (objdump -p)")
    check_equal(base_relocations_of("again.dll", folder), base_relocations_of(dll, folder),
                f"relocations of the DLL rebuilt from what {dll} gave back (objdump -p)")
    return out


# --- Written DLLs compared byte for byte ------------------------------------

def export_timestamp_offset(image):
    """File offset of the export directory's TimeDateStamp, or None when the
    file has no export directory. Reads only what it checks for bounds."""
    if len(image) < 0x40 or image[:2] != IMAGE_DOS_SIGNATURE:
        return None
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if pe + 0x78 + 8 > len(image) or image[pe:pe + 4] != b"PE\0\0":
        return None
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    export_rva = struct.unpack_from("<I", image, pe + 0x78)[0]
    table = pe + 24 + optional_size
    for index in range(sections):
        header = table + 40 * index
        if header + 40 > len(image):
            return None
        virt_size, rva, raw_size, raw_addr = struct.unpack_from("<IIII", image, header + 8)
        if export_rva and rva <= export_rva < rva + max(virt_size, raw_size):
            offset = raw_addr + export_rva - rva + 4
            return offset if offset + 4 <= len(image) else None
    return None


def without_export_timestamp(image):
    """The file's bytes with the export directory's TimeDateStamp (the time
    of the run that wrote it) set to zero, so that two runs compare."""
    offset = export_timestamp_offset(image)
    if offset is None:
        return image
    return image[:offset] + b"\0\0\0\0" + image[offset + 4:]


# --- The text files dirsmith reads and writes ------------------------------

def map_entries(path):
    """Entry lines of a .MAP file: (segment, offset, name) per line that
    starts with the digit 0, in file order."""
    entries = []
    with open(path, encoding="ascii") as f:
        for line in f:
            fields = line.split()
            if fields and fields[0].startswith("0"):
                segment, offset = fields[0].split(":")
                entries.append((int(segment, 16), int(offset, 16), fields[1]))
    return entries


def rmap_entries(path):
    """Entry lines of an .RMAP file: (segment, offset, type name)."""
    entries = []
    with open(path, encoding="ascii") as f:
        for line in f:
            fields = line.split()
            if fields and not fields[0].startswith(";"):
                segment, offset = fields[0].split(":")
                entries.append((int(segment, 16), int(offset, 16), fields[1]))
    return entries


def def_exports(path):
    """EXPORTS lines of a .DEF file: {name: rva} from their RVA comments."""
    exports = {}
    with open(path, encoding="ascii") as f:
        for line in f:
            match = re.match(r"^    (\S+) (?:DATA )?\s*; RVA=0x([0-9A-F]{8})$", line.rstrip("\n"))
            if match:
                exports[match.group(1)] = int(match.group(2), 16)
    return exports
