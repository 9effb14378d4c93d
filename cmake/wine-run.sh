#!/usr/bin/env bash
# Runs one Windows program under Wine for CTest (CMAKE_CROSSCOMPILING_EMULATOR).
# scripts/test starts the session (prefix, persistent wineserver, Xvfb); run on
# its own, this falls back to the build tree's prefix and Wine's own server.
#
# A program is started a second time only when it never got going: it ended at
# once with an error and without a word, or it printed nothing at all for
# WINE_RUN_STALL_SECONDS (default 30) after its start. Wine has been seen to do
# both under load or under 32-bit emulation, before any code of ours ran. A
# program that printed anything is never run again: a test that hangs is ended
# by its own watchdog, which names it (tests/support/test_main.cpp).
here=$(cd "$(dirname "$0")" && pwd)
export WINEPREFIX="${WINEPREFIX:-$here/../build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
loader=wine
[ -x /usr/lib/wine/wine64 ] && loader=/usr/lib/wine/wine64
stall_limit=${WINE_RUN_STALL_SECONDS:-30}

out=$(mktemp) err=$(mktemp)
pid=
trap 'rm -f "$out" "$err"; [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null' EXIT
for attempt in 1 2; do
  "$loader" "$@" >"$out" 2>"$err" &
  pid=$!
  stalled=0
  ticks=0
  # Watch only until the first output: from then on the program is on its own.
  while kill -0 "$pid" 2>/dev/null && [ ! -s "$out" ] && [ ! -s "$err" ]; do
    if [ "$ticks" -ge $((stall_limit * 10)) ]; then
      stalled=1
      kill -9 "$pid" 2>/dev/null
      break
    fi
    sleep 0.1
    ticks=$((ticks + 1))
  done
  wait "$pid"
  rc=$?
  pid=
  if [ "$attempt" -eq 1 ]; then
    if [ "$stalled" -eq 1 ]; then
      echo "wine-run: $(basename "$1") printed nothing for ${stall_limit} s after its start (stalled before the test framework ran); starting it again" >&2
      continue
    fi
    if [ "$rc" -ne 0 ] && [ ! -s "$out" ] && [ ! -s "$err" ]; then
      echo "wine-run: $(basename "$1") did not start (status $rc); starting it again" >&2
      continue
    fi
  fi
  break
done
cat "$out"
cat "$err" >&2
if [ "$stalled" -eq 1 ]; then
  echo "wine-run: $(basename "$1") stalled before its first line twice" >&2
fi
# Wine passes the low byte of the Windows exit code on; an unhandled exception
# (0xC00000xx) or an abort shows up as an odd status, so name it.
case $rc in
  0|1) ;;
  *) echo "wine-run: $(basename "$1") ended with status $rc (crash, hang or abnormal exit)" >&2 ;;
esac
exit $rc
