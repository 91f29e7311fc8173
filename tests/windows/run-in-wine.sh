#!/usr/bin/env bash
# Runs a Windows program under Wine in the tests' own prefix, with Wine's own
# lines silenced; exits with the program's status.
#   run-in-wine.sh PREFIX --make      makes the prefix (once)
#   run-in-wine.sh PREFIX --remove    ends its Wine processes and removes it
#   run-in-wine.sh PREFIX PROGRAM.exe [ARGS...]
set -euo pipefail
export WINEPREFIX=$1
shift
export WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or a browser, and the prefix is
# made without the network.
export WINEDLLOVERRIDES="mscoree,mshtml="
# No display: these programs open no window, and a wineserver started for
# one X display would keep its screen for the next program.
unset DISPLAY WAYLAND_DISPLAY
# Debian 13's Wine 10 aborts at start ("free(): invalid pointer") whenever
# TMPDIR is set; unset, Debian's Wine makes its server's folder in /tmp and
# names it in the prefix's file "wineserver".
unset TMPDIR
# Ends the prefix's Wine processes and removes it with its server's folder.
remove_prefix() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  server=$(cat "$WINEPREFIX/wineserver" 2>/dev/null || true)
  case $server in
    wine-*/* | '') ;;
    wine-*) rm -rf "/tmp/$server" ;;
  esac
  rm -rf "$WINEPREFIX"
}
case $1 in
  --make)
    # A prefix left by an earlier run (stopped, or repeated by ctest
    # --repeat) goes with its server's folder.
    [ ! -d "$WINEPREFIX" ] || remove_prefix
    wineboot -i >/dev/null 2>&1
    wineserver -w
    [ -f "$WINEPREFIX/system.reg" ] || { echo "run-in-wine.sh: wineboot made no prefix" >&2; exit 1; }
    ;;
  --remove)
    remove_prefix
    ;;
  *)
    exec wine "$@"
    ;;
esac
