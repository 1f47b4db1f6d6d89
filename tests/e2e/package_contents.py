"""What users install: `cmake --install` and the CPack packages.

    package_contents.py <e2e-config.json>

A native build installs bin/dirsmith, bin/tonehoard, the man pages
(compressed) under share/man/man1 and the documents under share/doc/tabulon,
and packs them as a tarball and, where dpkg-shlibdeps is at hand, as the
Debian package tabulon_<version>_<architecture>.deb, whose programs answer
--version and whose man pages man finds once it is unpacked. The mingw32
build packs a zip with both .exe files, the documents and (where mandoc is at
hand) the man pages as HTML; the .exe files are 32-bit console programs that
need no DLL beyond those of Windows itself.
"""

import gzip
import os
import re
import shutil
import stat
import tarfile
import zipfile

from e2e_support import (MINGW, check, check_equal, main_guard, need_tools, parse_config, run,
                         scratch_folder)

# The C runtime and the system: every Windows has them. A mingw runtime DLL
# (libgcc_s_dw2-1.dll, libstdc++-6.dll, libwinpthread-1.dll) would have to
# be shipped beside the programs.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}

# The documents, in the folders they have in the source tree.
DOCUMENTS = ["LICENSE", "README.md", "doc/formats.md", "doc/worked-example.md", "doc/sound-banks.md",
             "doc/symbol-files.md", "doc/symbol-file-forms.md"]
MAN_PAGES = ["dirsmith.1", "tonehoard.1"]
# What Debian asks of every package's documents.
DEBIAN_DOCUMENTS = ["changelog.gz", "copyright"]

VERSION_LINES = {
    "dirsmith": "Tabulon (Dirsmith) 1.0.9.43\n",
    "tonehoard": "Tonehoard - WAV to DAT sound bank creator (tonehoard) 1.0.0.2\n",
}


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


def expected_windows_files():
    pages = [f"doc/{page}.html" for page in MAN_PAGES] if shutil.which("mandoc") else []
    return ["bin/dirsmith.exe", "bin/tonehoard.exe"], DOCUMENTS + pages


def expected_linux_files():
    documents = [f"share/doc/tabulon/{name}" for name in DOCUMENTS + DEBIAN_DOCUMENTS]
    pages = [f"share/man/man1/{page}.gz" for page in MAN_PAGES]
    return ["bin/dirsmith", "bin/tonehoard"], documents + pages


def check_installed_documents(config, prefix, windows):
    """The documents are the source tree's, byte for byte; the man pages the
    sources compressed, or formatted as HTML."""
    doc_folder = prefix if windows else os.path.join(prefix, "share/doc/tabulon")
    for name in DOCUMENTS:
        with open(os.path.join(doc_folder, name), "rb") as installed, \
                open(os.path.join(config.source_dir, name), "rb") as source:
            check(installed.read() == source.read(), f"installed {name} differs from the source")
    for page in MAN_PAGES:
        with open(os.path.join(config.source_dir, "doc", page), "rb") as f:
            source = f.read()
        if windows:
            html = os.path.join(doc_folder, "doc", page + ".html")
            if os.path.exists(html):
                with open(html, encoding="utf-8") as f:
                    text = f.read()
                title = page.replace(".1", "").upper() + "(1)"
                check(text.startswith("<!DOCTYPE html>") and f"<title>{title}</title>" in text,
                      f"{page}.html is not the page formatted as HTML")
        else:
            with gzip.open(os.path.join(prefix, "share/man/man1", page + ".gz")) as f:
                check(f.read() == source, f"installed {page}.gz is not the compressed source")


def check_archive(folder, windows, wanted):
    packages = [name for name in os.listdir(folder) if name.startswith("tabulon-")]
    check_equal(len(packages), 1, f"archives made by cpack: {packages}")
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


def check_debian_package(folder, wanted):
    """The .deb: its name, its control fields, its files below /usr, and its
    programs and man pages unpacked into a scratch root."""
    debs = [name for name in os.listdir(folder) if name.endswith(".deb")]
    if not shutil.which("dpkg-shlibdeps"):
        check_equal(debs, [], "Debian packages made without dpkg-shlibdeps")
        print("no dpkg-shlibdeps: no Debian package to check")
        return
    architecture = run(["dpkg", "--print-architecture"], folder)[1].strip()
    version = re.fullmatch(r"tabulon-([0-9.]+)-.*", next(n for n in os.listdir(folder)
                                                      if n.startswith("tabulon-"))).group(1)
    check_equal(debs, [f"tabulon_{version}_{architecture}.deb"], "Debian packages made by cpack")
    deb = os.path.join(folder, debs[0])

    fields = {}
    for name in ["Package", "Version", "Architecture", "Maintainer", "Depends", "Description"]:
        fields[name] = run(["dpkg-deb", "--field", deb, name], folder)[1].strip()
    check_equal([fields["Package"], fields["Version"], fields["Architecture"]],
                ["tabulon", version, architecture], "Package, Version and Architecture")
    check(fields["Maintainer"] != "" and fields["Description"].count("\n") >= 2,
          f"the package lacks a maintainer or a long description: {fields}")
    # Found by dpkg-shlibdeps: the C and C++ runtimes the programs link.
    depends = {item.split()[0] for item in fields["Depends"].split(", ")}
    check({"libc6", "libstdc++6"} <= depends, f"Depends lacks the runtimes: {fields['Depends']}")

    listing = run(["dpkg-deb", "--contents", deb], folder)[1]
    files = sorted(line.split()[-1] for line in listing.splitlines() if line.startswith("-"))
    check_equal(files, [f"./usr/{name}" for name in wanted], "files in the Debian package")

    root = os.path.join(folder, "root")
    run(["dpkg-deb", "--extract", deb, root], folder)
    for program, line in VERSION_LINES.items():
        check_equal(run([os.path.join(root, "usr/bin", program), "--version"], folder)[1], line,
                    f"{program} --version from the package")
    if shutil.which("man"):
        man_path = os.path.join(root, "usr/share/man")
        for page in MAN_PAGES:
            name = page.replace(".1", "")
            found = run(["man", "--manpath", man_path, "-w", name], folder)[1].strip()
            check_equal(found, os.path.join(man_path, "man1", page + ".gz"), f"man -w {name}")


def step(config):
    need_tools(config.cpack)
    folder = scratch_folder("package")
    windows = config.windows_programs
    if windows:
        need_tools(MINGW + "objdump")
        programs, documents = expected_windows_files()
    else:
        programs, documents = expected_linux_files()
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
    check_installed_documents(config, prefix, windows)

    packages = os.path.join(folder, "packages")
    run([config.cpack, "--config", os.path.join(config.binary_dir, "CPackConfig.cmake"),
         "-B", packages], folder)
    check_archive(packages, windows, wanted)
    if not windows:
        check_debian_package(packages, wanted)


if __name__ == "__main__":
    main_guard(lambda: step(parse_config()))
