#!/usr/bin/env bash
# Times the export side of a dirsmith rebuild on the largest .MAP file it
# takes: 32,766 public symbols in random name order, on a generated 1.3 MiB
# PE file. The same file with its first 16,383 and 8,192 entries shows how the
# cost grows, and a .MAP file without entries shows the fixed part (reading
# and writing the PE file). Each run is measured beside its I/O floor in the
# same loop: plain tools reading the same input files and writing as many
# bytes as dirsmith writes (the DLL and the .DEF file).
#
#   bench/dirsmith-exports/run.sh [path/to/dirsmith] [runs]
#
# Before timing, every rebuilt DLL is decoded with `objdump -p`: it must list
# each .MAP name with its address, in byte order of the names. When valgrind
# is installed, the instructions of one run of each size are also counted
# (callgrind), a growth figure that a busy machine does not blur.
#
# Inputs and outputs go to bench/out/dirsmith-exports (not tracked). Build a
# Release dirsmith first (cmake --workflow --preset default).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
dirsmith="$(realpath "${1:-$root/build/default/dirsmith/dirsmith}")"
runs="${2:-11}"
work="$root/bench/out/dirsmith-exports"
sizes=(full half quarter empty)
declare -A entries=([full]=32766 [half]=16383 [quarter]=8192 [empty]=0)

command -v objdump >/dev/null || { echo "objdump (GNU binutils) is needed to check the DLLs" >&2; exit 1; }

echo "generating inputs in $work"
python3 "$root/bench/dirsmith-exports/make_inputs.py" "$work"
cd "$work"

rebuild() { "$dirsmith" game.exe -m "$1.map" -o "$1.dll" -f "$1.def" >/dev/null; }

# Lists the exports that objdump decodes from a DLL as "name rva" lines in
# the order of the name pointer table, each with the address that its
# ordinal selects in the export address table.
objdump_exports() {
  objdump -p "$1" | awk '
    /^Export Address Table -- Ordinal Base/ { part = "eat"; next }
    /^\[Ordinal\/Name Pointer\] Table/ { part = "names"; next }
    /^$/ { part = "" }
    part != "" && /^\t\[/ {
      split($0, fields, "]")
      ordinal = fields[1]
      gsub(/[^0-9]/, "", ordinal)
      if (part == "eat") { split(fields[3], rva, " "); address[ordinal + 0] = rva[1] }
      else print substr($0, index($0, "] ") + 2), address[ordinal + 0]
    }'
}

# Warm-up runs: put the inputs in the page cache, check the results and
# take the sizes the floors write.
size() { stat -c %s "$@" | paste -sd+ | bc; }
declare -A written
for s in "${sizes[@]}"; do
  rebuild "$s"
  written[$s]=$(size "$s.dll" "$s.def")
  if ((entries[$s] > 0)) && ! cmp -s <(objdump_exports "$s.dll") "$s.exports"; then
    echo "objdump -p does not list the exports of $s.map in $s.dll" >&2
    exit 1
  fi
done
echo "objdump -p lists every name and address of each .MAP file, in name order"

source "$root/bench/lib/timing.sh"

declare -A samples
for ((i = 0; i < runs; i++)); do
  for s in "${sizes[@]}"; do
    samples[$s]+="$(time_of rebuild "$s") "
    samples[${s}_floor]+="$(time_of floor "${written[$s]}" game.exe "$s.map") "
  done
done
m() { tr ' ' '\n' <<<"${samples[$1]}" | grep . | median; }
rm -f floor.bin

# Instructions of one run of each size; 0 when valgrind is missing.
declare -A instructions
for s in "${sizes[@]}"; do
  instructions[$s]=0
  if command -v valgrind >/dev/null; then
    instructions[$s]=$(valgrind --tool=callgrind --callgrind-out-file=callgrind.out \
      "$dirsmith" game.exe -m "$s.map" -o "$s.dll" -f "$s.def" 2>&1 >/dev/null |
      sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
    rm -f callgrind.out
  fi
done

echo "PE file $(size game.exe) bytes; .MAP $(size full.map) / $(size half.map) / $(size quarter.map) bytes"
echo "runs: $runs (median of each, alternating)"
args=()
for s in "${sizes[@]}"; do
  args+=(-v "$s=$(m "$s")" -v "${s}_floor=$(m "${s}_floor")" -v "${s}_ir=${instructions[$s]}")
done
awk "${args[@]}" -v full_n="${entries[full]}" -v half_n="${entries[half]}" -v quarter_n="${entries[quarter]}" '
function row(label, t, f, ir, n) {
  printf "%-22s %7.1f ms %7.1f ms %6.2f", label, t / 1000, f / 1000, t / f
  if (n > 0) printf " %9.2f", (t - empty) / n
  else printf " %9s", "-"
  if (ir > 0) printf " %9.1f M", ir / 1e6
  printf "\n"
}
function bound(big, small) { return big * log(big) / (small * log(small)) }
BEGIN {
  printf "%-22s %10s %10s %6s %9s %11s\n", "entries", "dirsmith", "I/O floor", "ratio", "us/entry", "instructions"
  row("32,766 (maximum)", full, full_floor, full_ir, full_n)
  row("16,383 (half)", half, half_floor, half_ir, half_n)
  row("8,192", quarter, quarter_floor, quarter_ir, quarter_n)
  row("0 (PE file alone)", empty, empty_floor, empty_ir, 0)
  printf "growth of the export part, time less the 0-entry run (n log n allows):\n"
  printf "  32,766 / 16,383: %.2f (%.2f)", (full - empty) / (half - empty), bound(full_n, half_n)
  if (full_ir > 0) printf "; instructions %.2f", (full_ir - empty_ir) / (half_ir - empty_ir)
  printf "\n  16,383 / 8,192:  %.2f (%.2f)", (half - empty) / (quarter - empty), bound(half_n, quarter_n)
  if (half_ir > 0) printf "; instructions %.2f", (half_ir - empty_ir) / (quarter_ir - empty_ir)
  printf "\n"
}'
