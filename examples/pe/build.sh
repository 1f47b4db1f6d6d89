#!/bin/sh
# Builds the PE example from game.c with mingw-w64 (Debian's
# gcc-mingw-w64-i686 and binutils-mingw-w64-i686):
#
#   game.exe        32-bit EXE at ImageBase 0x400000, no C runtime, linked
#                   without a ".reloc" section (relocations stripped), as
#                   old programs were shipped
#   game_reloc.exe  the same program with a ".reloc" section; every other
#                   section is byte-identical to game.exe's (checked below)
#   game.map        the public symbols as segment:offset and name, taken
#                   from the linker's symbols; segment = 1-based section
#
# Usage: build.sh [output folder]   (default: this script's folder)
# The files are reproducible: no time stamp is linked in.
set -eu
export LC_ALL=C

here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
mkdir -p "$out"
out=$(cd "$out" && pwd)

triple=i686-w64-mingw32
cc=${CC:-$triple-gcc}
nm=$triple-nm
objdump=$triple-objdump
objcopy=$triple-objcopy

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# No unwind tables and no compiler ident string: only the program's own
# bytes go into the sections.
$cc -O1 -ffreestanding -fno-asynchronous-unwind-tables -fno-ident \
    -c "$here/game.c" -o "$work/game.o"

# Both links share every option but the one that keeps or drops ".reloc",
# which the linker places last, so nothing else moves.
link() {
  $cc -nostdlib -Wl,--image-base=0x400000 -Wl,-e,_game_start@12 \
      -Wl,--subsystem,windows -Wl,--disable-dynamicbase -Wl,--no-insert-timestamp \
      "$@" "$work/game.o"
}
link -Wl,--disable-reloc-section -o "$work/game.exe"
link -Wl,--enable-reloc-section -o "$work/game_reloc.exe"

# Section table lines: name, size, VMA, file offset.
sections() {
  $objdump -h "$1" | awk '$1 ~ /^[0-9]+$/ { print $2, $3, $4, $6 }'
}
sections "$work/game.exe" >"$work/plain.sections"
sections "$work/game_reloc.exe" >"$work/reloc.sections"
if [ "$(grep -c '^\.reloc ' "$work/plain.sections" || true)" != 0 ] ||
   [ "$(grep -c '^\.reloc ' "$work/reloc.sections")" != 1 ]; then
  echo "build.sh: expected .reloc in game_reloc.exe only" >&2
  exit 1
fi
grep -v '^\.reloc ' "$work/reloc.sections" >"$work/reloc-others.sections"
if ! cmp -s "$work/plain.sections" "$work/reloc-others.sections"; then
  echo "build.sh: the two links place their sections differently:" >&2
  diff "$work/plain.sections" "$work/reloc-others.sections" >&2 || true
  exit 1
fi
while read -r name size vma offset; do
  $objcopy -O binary --only-section="$name" "$work/game.exe" "$work/a.bin"
  $objcopy -O binary --only-section="$name" "$work/game_reloc.exe" "$work/b.bin"
  if ! cmp -s "$work/a.bin" "$work/b.bin"; then
    echo "build.sh: section $name differs between the two links" >&2
    exit 1
  fi
done <"$work/plain.sections"

# game.map: every public symbol that game.o defines, at its address in the
# linked EXE. The compiler puts an underscore before every 32-bit C name
# (_count_move, _game_start@12); the map lists the C names (count_move,
# game_start@12), so that they become the DLL's export names and dlltool's
# usual underscore rule links C callers to them.
# dirsmith can also read what nm lists for the EXE itself, with no script:
#   i686-w64-mingw32-nm game.exe >game.nm
#   dirsmith game.exe --map-format=nm --strip-underscore -m game.nm
# gives the same DLL as game.map (tests/e2e/pe_round_trip.py, step nm,
# checks it byte for byte). game.map stays in the plain form: it reads
# without any option, and the other examples and tests use it.
$nm -g --defined-only "$work/game.o" | awk '{ print $3 }' | sort >"$work/publics"
$nm "$work/game.exe" | awk 'NF == 3 { print $3, $1 }' | sort >"$work/addresses"
{
  echo "game.exe"
  echo
  echo "Preferred load address is 00400000"
  echo
  printf '  %-15s %-29s %s\n' Address "Publics by Name" Rva+Base
  echo
  join "$work/publics" "$work/addresses" |
    awk -v sections="$work/plain.sections" '
      function hex(text,   i, value) {
        value = 0
        text = tolower(text)
        for (i = 1; i <= length(text); i++)
          value = value * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
        return value
      }
      BEGIN {
        while ((getline line < sections) > 0) {
          split(line, f, " ")
          n++; start[n] = hex(f[3]); size[n] = hex(f[2])
        }
      }
      {
        addr = hex($2)
        for (i = 1; i <= n; i++)
          if (addr >= start[i] && addr < start[i] + size[i]) break
        if (i > n) { print "no section holds " $1 > "/dev/stderr"; exit 1 }
        name = $1; sub(/^_/, "", name)
        printf "  %04X:%08X   %-29s %08x\n", i, addr - start[i], name, addr
      }' | sort -k2
} >"$work/game.map"

cp "$work/game.exe" "$work/game_reloc.exe" "$work/game.map" "$out/"
