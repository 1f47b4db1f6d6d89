"""The Windows programs (under Wine) against the Linux programs built from
the same sources: the same exit codes, messages and output file bytes on the
same inputs.

    compare_platforms.py <e2e-config.json> same-dll|examples

  same-dll  the round trip of the PE example (extract the relocations,
            rebuild the DLL) gives the same .RMAP, DLL and .DEF bytes
  examples  every run of the table below, on the bundled examples

What may differ, and is set aside before comparing:
  - console line ends: the Windows C runtime writes "\\r\\n";
  - the program's own file name in its messages: dirsmith.exe, tonehoard.exe;
  - the wording of the option parser's diagnostics, which each C library
    words its own way: both must print one line on standard error;
  - the export directory's TimeDateStamp in a written DLL: the current time.
Everything else, the .MAP file's timestamp line included, must be equal.
"""

import difflib
import os
import shutil

from e2e_support import (CheckFailed, check, check_equal, need_tools, read_bytes, run, run_step,
                         scratch_folder, skip, without_export_timestamp)


def console_text(text, program):
    text = text.replace("\r\n", "\n")
    name = os.path.basename(program[-1])
    if name.endswith(".exe"):
        text = text.replace(name, name[:-4])
    return text


def folder_files(folder):
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            files[os.path.relpath(path, folder)] = without_export_timestamp(read_bytes(path))
    return files


class Case:
    """One run: the program, its arguments, the example files it starts
    with (copied into its working folder), and whether its standard error
    is the option parser's own diagnostic."""

    def __init__(self, program, args, inputs, getopt_diagnostic=False):
        self.program = program
        self.args = args
        self.inputs = inputs
        self.getopt_diagnostic = getopt_diagnostic

    def title(self):
        return f"{self.program} {' '.join(self.args)}"


def run_case(case, command, folder, config):
    for source, target in case.inputs:
        target_path = os.path.join(folder, target)
        os.makedirs(os.path.dirname(target_path), exist_ok=True)
        path = os.path.join(config.examples, source)
        if os.path.isdir(path):
            shutil.copytree(path, target_path)
        else:
            shutil.copy(path, target_path)
    code, out, err = run(command + case.args, folder, expect_code=None)
    return code, console_text(out, command), console_text(err, command), folder_files(folder)


def compare_case(case, config, windows_folder, linux_folder):
    commands = {"dirsmith": (config.dirsmith, config.native_dirsmith),
                "tonehoard": (config.tonehoard, config.native_tonehoard)}[case.program]
    win = run_case(case, commands[0], windows_folder, config)
    lin = run_case(case, commands[1], linux_folder, config)
    what = case.title()
    check_equal(win[0], lin[0], f"exit code of {what}")
    check_equal(win[1], lin[1], f"standard output of {what}")
    if case.getopt_diagnostic:
        check(win[2].count("\n") == 1 and lin[2].count("\n") == 1,
              f"{what}: one diagnostic line on standard error expected:\n"
              f"  windows: {win[2]!r}\n  linux:   {lin[2]!r}")
    else:
        check_equal(win[2], lin[2], f"standard error of {what}")
    check_equal(sorted(win[3]), sorted(lin[3]), f"files after {what}")
    for name in win[3]:
        check(win[3][name] == lin[3][name], f"{name} differs after {what}"
              + text_difference(win[3][name], lin[3][name]))


def text_difference(windows, linux):
    """A line diff of two text files, for the message; nothing for binaries."""
    try:
        windows_lines = windows.decode("ascii").splitlines(True)
        linux_lines = linux.decode("ascii").splitlines(True)
    except UnicodeDecodeError:
        return ""
    return ":\n" + "".join(difflib.unified_diff(linux_lines, windows_lines, "linux", "windows"))


PE = [("pe/game.exe", "game.exe"), ("pe/game_reloc.exe", "game_reloc.exe"),
      ("pe/game.map", "game.map")]


def round_trip_cases():
    """The PE example's round trip, as the README shows it, in one folder."""
    return [
        Case("dirsmith", ["-x", "-r", "game.rmap", "game_reloc.exe"], PE),
        Case("dirsmith", ["game.exe", "-m", "game.map", "-r", "game.rmap"], []),
    ]


def example_cases():
    """Rows of runs; the runs of a row share their folders, in order."""
    sounds = [("sounds", "sounds")]
    return [
        # dirsmith: the README's main job, and each mode and format.
        [Case("dirsmith", ["game.exe", "-o", "game.dll"], PE)],
        [Case("dirsmith", ["-v", "game.exe", "-e", "mslib", "-p", "my_", "-n", "module"], PE)],
        round_trip_cases() + [Case("dirsmith", ["-x", "-v", "-r", "back.rmap", "game.dll"], [])],
        [Case("dirsmith", ["-x", "game_reloc.exe"], PE)],
        # dirsmith: failures and their exit codes.
        [Case("dirsmith", [], [])],
        [Case("dirsmith", ["missing.exe"], [])],
        [Case("dirsmith", ["game.exe", "-m", "missing.map"], PE)],
        [Case("dirsmith", ["-v", "game.exe", "-r", "game.map"], PE)],
        [Case("dirsmith", ["game.map"], PE)],
        [Case("dirsmith", ["-q", "game.exe"], PE, getopt_diagnostic=True)],
        [Case("dirsmith", ["game.exe", "-o"], PE, getopt_diagnostic=True)],
        # tonehoard: the example list, quiet and verbose, and failures.
        [Case("tonehoard", ["sounds/sounds.txt"], sounds)],
        [Case("tonehoard", ["-v", "sounds/sounds.txt", "-o", "bank.dat"], sounds)],
        [Case("tonehoard", [], [])],
        [Case("tonehoard", ["missing.txt"], [])],
        [Case("tonehoard", ["sounds/sounds.txt", "extra"], sounds)],
        [Case("tonehoard", ["-x", "sounds/sounds.txt"], sounds, getopt_diagnostic=True)],
    ]


def need_both_builds(config):
    if not config.windows_programs:
        skip("this build has no Windows programs to compare")
    need_tools("wine")


def compare_rows(config, rows):
    """Runs every row, each in a fresh pair of folders, and reports every
    row that differs, not only the first."""
    failures = []
    for row in rows:
        windows_folder = scratch_folder("windows")
        linux_folder = scratch_folder("linux")
        try:
            for case in row:
                compare_case(case, config, windows_folder, linux_folder)
        except CheckFailed as failure:
            failures.append(str(failure))
    if failures:
        raise CheckFailed(f"{len(failures)} of {len(rows)} runs differ:\n" + "\n".join(failures))


def step_same_dll(config):
    need_both_builds(config)
    compare_rows(config, [round_trip_cases()])


def step_examples(config):
    need_both_builds(config)
    check(os.path.isfile(os.path.join(config.examples, "sounds", "sounds.txt")),
          "examples/sounds/sounds.txt is missing")
    compare_rows(config, example_cases())


STEPS = {"same-dll": step_same_dll, "examples": step_examples}


if __name__ == "__main__":
    run_step(STEPS)
