"""What users install: `cmake --install` and the CPack package.

    package_contents.py <e2e-config.json>

A native build installs bin/dirsmith, bin/tonehoard and the documents under
share/doc/tabulon, and packs them as a tarball; the mingw32 build packs a
zip with both .exe files, README.md and LICENSE, and the .exe files are
32-bit console programs that need no DLL beyond those of Windows itself.
"""

import os
import re
import stat
import tarfile
import zipfile

from e2e_support import (MINGW, check, check_equal, main_guard, need_tools, parse_config, run,
                         scratch_folder)

# The C runtime and the system: every Windows has them. A mingw runtime DLL
# (libgcc_s_dw2-1.dll, libstdc++-6.dll, libwinpthread-1.dll) would have to
# be shipped beside the programs.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}


def installed_files(root):
    files = []
    for folder, _, names in os.walk(root):
        for name in names:
            files.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(files)


def check_windows_program(path, cwd):
    text = run([MINGW + "objdump", "-p", path], cwd)[1]
    name = os.path.basename(path)
    check("file format pei-i386" in text, f"{name} is not a 32-bit PE file")
    check(re.search(r"^Subsystem\s+00000003\s+\(Windows CUI\)$", text, re.M) is not None,
          f"{name} is not a console program")
    dlls = {dll.lower() for dll in re.findall(r"^\tDLL Name: (\S+)$", text, re.M)}
    check(dlls <= SYSTEM_DLLS, f"{name} needs DLLs beyond the system's: {sorted(dlls - SYSTEM_DLLS)}")


def step(config):
    need_tools(config.cpack)
    folder = scratch_folder("package")
    windows = config.windows_programs
    if windows:
        need_tools(MINGW + "objdump")
        programs = ["bin/dirsmith.exe", "bin/tonehoard.exe"]
        documents = ["LICENSE", "README.md"]
    else:
        programs = ["bin/dirsmith", "bin/tonehoard"]
        documents = ["share/doc/tabulon/LICENSE", "share/doc/tabulon/README.md"]
    wanted = sorted(programs + documents)

    prefix = os.path.join(folder, "prefix")
    run(["cmake", "--install", config.binary_dir, "--prefix", prefix], folder)
    check_equal(installed_files(prefix), wanted, "files installed by cmake --install")
    for program in programs:
        path = os.path.join(prefix, program)
        if windows:
            check_windows_program(path, folder)
        else:
            check(os.stat(path).st_mode & stat.S_IXUSR, f"{program} is not executable")

    run([config.cpack, "--config", os.path.join(config.binary_dir, "CPackConfig.cmake"),
         "-B", folder], folder)
    packages = [name for name in os.listdir(folder) if name.startswith("tabulon-")]
    check_equal(len(packages), 1, f"packages made by cpack: {packages}")
    package = os.path.join(folder, packages[0])
    top = packages[0].rsplit(".", 2 if package.endswith(".tar.gz") else 1)[0]
    if windows:
        check(re.fullmatch(r"tabulon-[0-9.]+-win32\.zip", packages[0]) is not None,
              f"{packages[0]} is not the Windows zip")
        with zipfile.ZipFile(package) as archive:
            members = [m for m in archive.namelist() if not m.endswith("/")]
    else:
        check(re.fullmatch(r"tabulon-[0-9.]+-linux-\w+\.tar\.gz", packages[0]) is not None,
              f"{packages[0]} is not the Linux tarball")
        with tarfile.open(package) as archive:
            members = [m.name for m in archive.getmembers() if m.isfile()]
    check_equal(sorted(members), [f"{top}/{name}" for name in wanted], f"files in {packages[0]}")


if __name__ == "__main__":
    main_guard(lambda: step(parse_config()))
