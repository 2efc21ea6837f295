#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix, which is made on first use.
#   wine_run.sh PREFIX program.exe args...   the exit status is the program's
#   wine_run.sh PREFIX --start-server         keeps the prefix's server running until stopped
#   wine_run.sh PREFIX --stop-server
#   wine_run.sh PREFIX --alone program.exe args...
#                                             the server (and Wine's desktop, which belongs to the X
#                                             display of its time) ends with the program
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 PREFIX program.exe [args...]" >&2; exit 2; }
export WINEPREFIX=$1
shift
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko install prompts: the programs use neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

if [ ! -f "$WINEPREFIX/.ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.ready" ]; then
      wineboot -i </dev/null >/dev/null 2>&1
      # A crashing test must fail, not wait for someone to close winedbg's dialog.
      wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi

# Wine's server and its helper processes (services, devices, the desktop) keep running after a
# program ends. Whoever reads the program's output (CTest, the build) would wait for them too
# if they had inherited it, so they are started here with their streams on /dev/null.
start_wine() {
  wineserver "$1" </dev/null >/dev/null 2>&1 || return 0  # already running
  wine wineboot </dev/null >/dev/null 2>&1 || true
}

case "$1" in
  --start-server)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    start_wine -p
    exit 0 ;;
  --stop-server)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    exit 0 ;;
esac

start_wine -p5
if [ "$1" = --alone ]; then
  shift
  status=0
  wine "$@" || status=$?
  wineserver -k </dev/null >/dev/null 2>&1 || true
  exit $status
fi
exec wine "$@"
