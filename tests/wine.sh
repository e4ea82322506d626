#!/bin/sh
# SPDX-License-Identifier: Zlib
# wine.sh SCRATCH start|stop|run PROGRAM [ARG...]: the wine prefix and server
# that the Windows cases run in, all inside the test tree's SCRATCH folder.
#
# The prefix, the server's socket folder (wine makes it in TMPDIR) and the
# home wine sees are SCRATCH's own: each build tree has its own prefix and its
# own server, and nothing of the user's own wine or home is read or written.
#
#   start  makes the prefix on first use (or brings it up to date after wine
#          changed) and leaves a persistent server running for the cases;
#   stop   ends that server and the services it keeps;
#   run    runs a Windows program in the prefix.
# start and stop hold whether or not a server is running when they begin,
# and say what they did.
set -u
scratch=${1:?usage: wine.sh SCRATCH start|stop|run PROGRAM [ARG...]}
action=${2:-}
export HOME="$scratch/home" TMPDIR="$scratch/wine/tmp" WINEPREFIX="$scratch/wine/prefix"
export WINEDEBUG=-all # wine's chatter would mix with the program's own
# No desktop menus, and no offer to install .NET or a browser engine.
export WINEDLLOVERRIDES=winemenubuilder.exe,mscoree,mshtml=d

fail() {
  echo "wine.sh $action: $*"
  exit 1
}

# The server works in its socket folder, TMPDIR/wine-*/server-*, and this
# TMPDIR is the prefix's alone: a process working there is its server.
server_pids() {
  for p in /proc/[0-9]*; do
    case $(readlink "$p/cwd" 2>/dev/null) in
      "$TMPDIR"/wine-*/server-*) echo "${p#/proc/}" ;;
    esac
  done
}

stop_server() {
  [ -n "$(server_pids)" ] || return 0
  out=$(wineserver -k 2>&1) || fail "wineserver -k failed (exit $?): $out"
  # -w returns once the server has gone.
  timeout 60 wineserver -w || fail "wineserver did not exit within 60 s of wineserver -k"
  [ -z "$(server_pids)" ] || fail "wineserver (pid $(server_pids | paste -sd " " -)) still runs"
}

case $action in
run)
  shift 2
  # From /: wine cannot start a program in a folder whose Windows path
  # (Z:\...) is longer than MAX_PATH, 260 characters, as a build tree's may
  # be, and says so on standard error. Its cases give it full paths alone.
  cd / || fail "cannot go to /"
  exec wine "$@"
  ;;
start)
  mkdir -p "$HOME" "$TMPDIR" "$WINEPREFIX" || fail "cannot make $scratch's folders"
  # A server left by an interrupted run need not be persistent: start afresh.
  if [ -n "$(server_pids)" ]; then
    echo "a wineserver from an earlier run was still up; restarting it"
    stop_server
  fi
  rm -rf "$TMPDIR"/wine-*
  # The server and the services wine starts outlive this script: they must
  # not hold CTest's pipes.
  wineserver -p </dev/null >/dev/null 2>&1 || fail "wineserver -p failed (exit $?)"
  # The first program run makes the prefix, or updates it if wine changed,
  # before it runs; so no case pays for that or sees wine's messages on it.
  log=$scratch/wine/start.log
  wine cmd /c echo ready </dev/null >"$log" 2>&1
  grep -q '^ready' "$log" || fail "wine cmd did not run; it printed: $(cat "$log")"
  echo "wineserver up (pid $(server_pids | paste -sd " " -)) for $WINEPREFIX"
  ;;
stop)
  if [ -z "$(server_pids)" ]; then
    echo "the wineserver for $WINEPREFIX had already stopped"
  else
    stop_server
    echo "stopped the wineserver for $WINEPREFIX"
  fi
  rm -rf "$TMPDIR"/wine-*
  ;;
*)
  echo "usage: wine.sh SCRATCH start|stop|run PROGRAM [ARG...]"
  exit 2
  ;;
esac
