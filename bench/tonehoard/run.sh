#!/usr/bin/env bash
# Times tonehoard on 20,000 small samples with many repeated names and three
# 50 MiB samples, beside the I/O floor measured in the same run: plain tools
# reading the same input files and writing as many bytes as the bank holds.
#
#   bench/tonehoard/run.sh [path/to/tonehoard] [runs]
#
# Inputs and outputs go to bench/out/tonehoard (not tracked). Run it from any
# folder; build first (cmake --workflow --preset default).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
tonehoard="$(realpath "${1:-$root/build/default/tonehoard/tonehoard}")"
runs="${2:-7}"
work="$root/bench/out/tonehoard"

echo "generating inputs in $work"
python3 "$root/bench/tonehoard/make_inputs.py" "$work"
cd "$work"
rm -f bank.dat floor.bin

# One warm-up run: puts the inputs in the page cache and gives the bank size.
"$tonehoard" -o bank.dat list.txt >/dev/null
bank_size=$(stat -c %s bank.dat)
input_bytes=$(xargs cat < files.txt | wc -c)

now() { echo "${EPOCHREALTIME/[.,]/}"; }  # microseconds

time_tonehoard() {
  rm -f bank.dat
  sync
  local start end
  start=$(now)
  "$tonehoard" -o bank.dat list.txt >/dev/null
  end=$(now)
  echo $((end - start))
}

time_floor() {
  rm -f floor.bin
  sync
  local start end
  start=$(now)
  xargs cat < files.txt >/dev/null
  head -c "$bank_size" /dev/zero > floor.bin
  end=$(now)
  echo $((end - start))
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

tool_times=()
floor_times=()
for ((i = 0; i < runs; i++)); do
  tool_times+=("$(time_tonehoard)")
  floor_times+=("$(time_floor)")
done
tool=$(printf '%s\n' "${tool_times[@]}" | median)
floor=$(printf '%s\n' "${floor_times[@]}" | median)
rm -f bank.dat floor.bin

echo "samples: $(($(wc -l < list.txt) - 1)), input bytes: $input_bytes, bank bytes: $bank_size"
echo "runs: $runs (median of each, alternating)"
awk -v t="$tool" -v f="$floor" 'BEGIN {
  printf "tonehoard: %8.1f ms\n", t / 1000
  printf "I/O floor: %8.1f ms\n", f / 1000
  printf "ratio:     %8.2f (target at most 1.20)\n", t / f
}'
