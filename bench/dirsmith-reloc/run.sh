#!/usr/bin/env bash
# Times dirsmith on the largest lists it takes: a .MAP file of 32,766
# symbols and an .RMAP file of 524,286 relocations in random order, on a
# generated 4 MiB PE file. Four runs are measured, each beside its I/O
# floor taken in the same loop: plain tools reading the same input files and
# writing as many bytes as the run writes. The fastest of the repetitions
# counts, for the tool and its floor alike, so that other load on the
# machine does not decide the figures.
#
#   full rebuild   dirsmith game.exe -r full.rmap   (exports + 524,286 relocations)
#   extract        dirsmith -x result.dll -r ...    (the result of the full rebuild)
#   half rebuild   dirsmith game.exe -r half.rmap   (262,143 relocations)
#   no relocations dirsmith game.exe                (the export side alone)
#
#   bench/dirsmith-reloc/run.sh [path/to/dirsmith] [runs]
#
# Inputs and outputs go to bench/out/dirsmith-reloc (not tracked). Build
# first (cmake --workflow --preset default).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
dirsmith="$(realpath "${1:-$root/build/default/dirsmith/dirsmith}")"
runs="${2:-7}"
work="$root/bench/out/dirsmith-reloc"

echo "generating inputs in $work"
python3 "$root/bench/dirsmith-reloc/make_inputs.py" "$work"
cd "$work"

full_rebuild() { "$dirsmith" game.exe -m game.map -r full.rmap -o full.dll -f full.def >/dev/null; }
half_rebuild() { "$dirsmith" game.exe -m game.map -r half.rmap -o half.dll -f half.def >/dev/null; }
bare_rebuild() { "$dirsmith" game.exe -m game.map -o bare.dll -f bare.def >/dev/null; }
extract() { "$dirsmith" -x result.dll -r back.rmap -m back.map >/dev/null; }

# Warm-up runs: put the inputs in the page cache, check the results and
# take the sizes the floors write.
full_rebuild
cp full.dll result.dll
half_rebuild
bare_rebuild
extract
cmp -s <(grep -v '^;' full.rmap | sort) <(grep -v '^;' back.rmap | sort) ||
  { echo "the extracted .RMAP file differs from the input" >&2; exit 1; }
size() { stat -c %s "$@" | awk '{ s += $1 } END { print s }'; }
full_out=$(size full.dll full.def)
half_out=$(size half.dll half.def)
bare_out=$(size bare.dll bare.def)
extract_out=$(size back.rmap back.map)

source "$root/bench/lib/timing.sh"

# Every run writes new files: the outputs of the last run are removed first,
# so that no run pays for the file system flushing a file it replaces.
before_run() { rm -f full.dll full.def half.dll half.def bare.dll bare.def back.rmap back.map floor.bin; }

fastest() { sort -n | head -n 1; }

declare -A samples
for ((i = 0; i < runs; i++)); do
  samples[full]+="$(time_of full_rebuild) "
  samples[full_floor]+="$(time_of floor "$full_out" game.exe game.map full.rmap) "
  samples[extract]+="$(time_of extract) "
  samples[extract_floor]+="$(time_of floor "$extract_out" result.dll) "
  samples[half]+="$(time_of half_rebuild) "
  samples[half_floor]+="$(time_of floor "$half_out" game.exe game.map half.rmap) "
  samples[bare]+="$(time_of bare_rebuild) "
  samples[bare_floor]+="$(time_of floor "$bare_out" game.exe game.map) "
done
m() { tr ' ' '\n' <<<"${samples[$1]}" | grep . | fastest; }
rm -f floor.bin

echo "PE file $(size game.exe) bytes, .MAP $(size game.map) bytes, .RMAP $(size full.rmap) / $(size half.rmap) bytes"
echo "runs: $runs of each, alternating; the fastest of each counts (the machine may be busy)"
awk -v full="$(m full)" -v full_floor="$(m full_floor)" \
    -v extract="$(m extract)" -v extract_floor="$(m extract_floor)" \
    -v half="$(m half)" -v half_floor="$(m half_floor)" \
    -v bare="$(m bare)" -v bare_floor="$(m bare_floor)" 'BEGIN {
  printf "%-34s %10s %10s %7s\n", "run", "dirsmith", "I/O floor", "ratio"
  printf "%-34s %7.1f ms %7.1f ms %7.2f\n", "full rebuild, 524,286 relocations", full / 1000, full_floor / 1000, full / full_floor
  printf "%-34s %7.1f ms %7.1f ms %7.2f\n", "extract of its result", extract / 1000, extract_floor / 1000, extract / extract_floor
  printf "%-34s %7.1f ms %7.1f ms %7.2f\n", "half rebuild, 262,143 relocations", half / 1000, half_floor / 1000, half / half_floor
  printf "%-34s %7.1f ms %7.1f ms %7.2f\n", "rebuild without relocations", bare / 1000, bare_floor / 1000, bare / bare_floor
  n = 524286
  bound = 2 * log(n) / log(n / 2)
  printf "growth full/half: %.2f; of the relocation part, (full - none)/(half - none): %.2f (n log n allows %.2f)\n",
         full / half, (full - bare) / (half - bare), bound
  printf "target: full rebuild at most 4.00 x its floor\n"
}'
