# Timing helpers of the benchmarks (source this file).

now() { echo "${EPOCHREALTIME/[.,]/}"; }  # microseconds

# Prints the microseconds that the command given as arguments takes, its
# output discarded. The file system's dirty pages are flushed first, untimed,
# so that no run pays for the writes of the run before it. Fails, with the
# command on standard error, when the command ends with another exit status
# than the one expected (-s STATUS, default 0).
time_of() {
  local start end status=0 expected=0
  if [[ $1 == -s ]]; then
    expected=$2
    shift 2
  fi
  sync
  start=$(now)
  "$@" >/dev/null 2>&1 || status=$?
  end=$(now)
  if ((status != expected)); then
    echo "exit status $status, expected $expected: $*" >&2
    return 1
  fi
  echo $((end - start))
}

# Runs a command once, its standard output and error into the files given,
# and prints its peak resident set size in KiB and its exit status. GNU time
# measures it: a wrapper that forks from a bigger process (a Python
# interpreter, say) passes its own size on to the child's peak.
peak_rss_and_status() {  # peak_rss_and_status <stdout file> <stderr file> <command...>
  local out=$1 err=$2 status=0 report
  shift 2
  [[ -x /usr/bin/time ]] || { echo "GNU time (/usr/bin/time, Debian package time) is needed" >&2; return 1; }
  report=$(mktemp)
  /usr/bin/time -f %M -o "$report" "$@" <"/dev/null" >"$out" 2>"$err" || status=$?
  echo "$(tail -n 1 "$report") $status"
  rm -f "$report"
}

# The longest command line that xargs can build here, less room for the
# variables that `sh -c` adds to the environment.
xargs_max_chars() {
  local limit
  limit=$(xargs --show-limits </dev/null 2>&1 | sed -n 's/^Maximum length of command we could actually use: //p')
  echo $((limit - 4096))
}

# The I/O floor of a run as one shell command: read every distinct input
# file once, then write as many bytes as the run writes into one file, which
# stays in place for the next run as the program's outputs do. A long list
# of inputs is read through xargs with the longest command lines it allows,
# so as few cat processes as possible start.
floor_script() {  # floor_script <file listing the inputs, one a line> <bytes> <output file>
  local list=$1 bytes=$2 out=$3 read
  if grep -qv '^[A-Za-z0-9._/+-]*$' "$list"; then
    echo "input names must not need quoting in $list" >&2
    return 1
  fi
  if (($(wc -l <"$list") <= 64)); then
    read="cat $(paste -sd' ' "$list")"
  else
    read="xargs -d '\\n' -s $(xargs_max_chars) -a $list cat"
  fi
  echo "$read > /dev/null && dd if=/dev/zero of=$out bs=128k count=$bytes iflag=count_bytes status=none"
}

# The bytes of the named files; 0 for none.
total_size() {
  (($#)) || { echo 0; return; }
  stat -c %s "$@" | awk '{ s += $1 } END { print s + 0 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
