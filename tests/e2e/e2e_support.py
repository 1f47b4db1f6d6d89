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
import subprocess
import sys
import tempfile

SKIP = 77
MINGW = "i686-w64-mingw32-"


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
