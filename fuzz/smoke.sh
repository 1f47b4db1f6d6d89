#!/usr/bin/env bash
# Builds the fuzz preset and runs every libFuzzer target for a bounded time,
# all targets at once. Exits nonzero when any target finds a crash, a hang,
# a leak or a sanitizer report, or does not run at all.
#
#   bash fuzz/smoke.sh                 # about a minute per target
#
# Settings, from the environment:
#   FUZZ_SECONDS  fuzzing time per target (default 60)
#   FUZZ_WORK     folder for the run's corpora, logs and crash inputs
#                 (default: a temporary folder, removed when nothing failed)
#   FUZZ_BIN      folder with already built targets and targets.txt; the
#                 build step is skipped (used by long campaigns, which run
#                 copies so that a rebuild cannot replace them mid-run)
#
# Every target starts from its committed seeds (fuzz/corpus/<target>) and
# replays its regression inputs (fuzz/regressions/<target>) first; new
# inputs go to FUZZ_WORK only, so the committed corpus never grows by itself.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}

if [[ -n "${FUZZ_BIN:-}" ]]; then
  bin=$FUZZ_BIN
else
  (cd "$root" && cmake --preset fuzz >/dev/null && cmake --build --preset fuzz)
  bin=$root/build/fuzz/fuzz
fi

keep_work=1
if [[ -n "${FUZZ_WORK:-}" ]]; then
  work=$FUZZ_WORK
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/tabulon-fuzz.XXXXXX")
  keep_work=0
fi
# The targets write their scratch files below TMPDIR; a tmpfs keeps that cheap.
scratch=$(mktemp -d "$( [[ -d /dev/shm && -w /dev/shm ]] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/tabulon-fuzz-scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

mapfile -t targets < "$bin/targets.txt"
echo "Fuzzing ${#targets[@]} targets for ${seconds} s each; logs in $work"

pids=()
for target in "${targets[@]}"; do
  [[ -n "$target" ]] || continue
  name=${target%_fuzz}
  corpus=$work/$name/corpus
  mkdir -p "$corpus" "$scratch/$name"
  seeds=()
  for dir in "$root/fuzz/corpus/$name" "$root/fuzz/regressions/$name"; do
    [[ -d "$dir" ]] && seeds+=("$dir")
  done
  # The three readers of PE images share one dictionary of header tokens.
  case $name in
    pe_headers | relocation_section | export_section) dict_file=$root/fuzz/dict/pe.dict ;;
    *) dict_file=$root/fuzz/dict/$name.dict ;;
  esac
  dict=()
  [[ -f "$dict_file" ]] && dict=("-dict=$dict_file")
  # -close_fd_mask=2 drops the target's own standard error (the programs'
  # error messages); libFuzzer and the sanitizers still report on theirs.
  TMPDIR=$scratch/$name "$bin/$target" \
    -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2560 -close_fd_mask=2 \
    -print_final_stats=1 -artifact_prefix="$work/$name/" "${dict[@]}" \
    "$corpus" "${seeds[@]}" >"$work/$name/log" 2>&1 &
  pids+=("$!:$name")
done

failed=()
printf '%-20s %14s %8s  %s\n' target executions exec/s result
for entry in "${pids[@]}"; do
  pid=${entry%%:*}
  name=${entry#*:}
  status=0
  wait "$pid" || status=$?
  log=$work/$name/log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  if [[ $status -eq 0 ]]; then
    result=ok
  else
    result="FAILED (exit $status)"
    failed+=("$name")
  fi
  printf '%-20s %14s %8s  %s\n' "$name" "${runs:-?}" "${speed:-?}" "$result"
done

if [[ ${#failed[@]} -ne 0 ]]; then
  for name in "${failed[@]}"; do
    echo "---- $name: $(ls "$work/$name" | grep -E '^(crash|timeout|leak|oom|slow-unit)-' | tr '\n' ' ')"
    grep -E -m 20 '(ERROR|SUMMARY|tabulon fuzz:|runtime error:)' "$work/$name/log" || tail -n 20 "$work/$name/log"
  done
  echo "Fuzzing found faults; inputs and logs are kept in $work"
  exit 1
fi
if [[ $keep_work -eq 0 ]]; then rm -rf "$work"; fi
echo "All fuzz targets ran clean."
