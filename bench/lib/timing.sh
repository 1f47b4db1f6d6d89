# Timing helpers shared by the benchmark scripts (source this file).

now() { echo "${EPOCHREALTIME/[.,]/}"; }  # microseconds

# Prints the microseconds that the command given as arguments takes. A
# script that defines `before_run` gets it called, untimed, before each run.
time_of() {
  local start end
  if declare -F before_run >/dev/null; then before_run; fi
  sync
  start=$(now)
  "$@"
  end=$(now)
  echo $((end - start))
}

# The I/O floor of a run: read the same input files, write as many bytes.
floor() {  # floor <bytes written> <files read...>
  local bytes=$1
  shift
  cat "$@" >/dev/null
  head -c "$bytes" /dev/zero >floor.bin
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
