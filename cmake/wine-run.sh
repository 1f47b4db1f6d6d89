#!/bin/sh
# Runs a Windows program under Wine, quietly, with its exit code.
#   wine-run.sh <default prefix folder> <program.exe> [arguments...]
# TABULON_WINEPREFIX, when set, overrides the prefix folder, so that one
# prefix serves every build tree of a run. The prefix is created on first
# use; a lock keeps parallel tests from creating it (or starting the Wine
# server) twice.
# TABULON_WINESERVER_LINGER: seconds the Wine server stays up after the last
# program ends (default 30).
set -eu
prefix="${TABULON_WINEPREFIX:-$1}"
shift

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No Mono or Gecko installers, no desktop menu entries, no windows, and no
# debugger on a crash: the program just ends with the exception code.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe,winedbg.exe=d"
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.tabulon-ready" ]; then
    if ! wineboot --init </dev/null >"$prefix.log" 2>&1 9>&-; then
      echo "wine-run.sh: cannot create the Wine prefix $prefix (see $prefix.log)" >&2
      exit 1
    fi
    touch "$prefix/.tabulon-ready"
  fi
  # Wine's server normally quits with its last program, and a new session
  # costs most of a second; keep it a while for the next program. A server
  # that is already running refuses the second start (status 2).
  # The server and the services outlive this script: they get no copy of the
  # lock (fd 9), or they would hold it until they quit.
  if wineserver -p"${TABULON_WINESERVER_LINGER:-30}" </dev/null >/dev/null 2>&1 9>&-; then
    # A new session starts Wine's background services from the first program
    # and they live as long as the server: start them here, away from the
    # caller's output pipes, which would otherwise stay open (and keep a test
    # runner waiting) until the server quits.
    wine cmd.exe /c exit 0 </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"

exec wine "$@"
