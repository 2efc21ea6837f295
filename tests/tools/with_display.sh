#!/usr/bin/env bash
# Runs a command on a private X server (Xvfb) inside its own D-Bus session, then stops both.
#   with_display.sh [--wm] [--size WxH] -- command args...
# --wm also starts openbox, for tests whose behaviour depends on a window manager.
# The command sees DISPLAY and DBUS_SESSION_BUS_ADDRESS; its exit status is returned.
set -euo pipefail

wm=0
size=1920x1080
while [ $# -gt 0 ]; do
  case "$1" in
    --wm) wm=1; shift ;;
    --size) size=$2; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--wm] [--size WxH] -- command..." >&2; exit 2; }

# What the tests compare (window titles such as GTK's "Save File", tools' messages) must not
# change with the machine's language: untranslated, UTF-8 (built into glibc, always there).
export LC_ALL=C.UTF-8 LANGUAGE=
unset LANG

if [ -z "${MURMELO_INSIDE_DBUS:-}" ]; then
  # A fresh bus per run; GLib and WebKit would otherwise start stray bus daemons that outlive us.
  exec env MURMELO_INSIDE_DBUS=1 dbus-run-session -- "$0" $([ $wm = 1 ] && echo --wm) --size "$size" -- "$@"
fi

# Xvfb picks a free display number itself and reports it on the descriptor we give it.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 "${size}x24" -noreset -nolisten tcp +extension RANDR >/dev/null 2>&1 &
xvfb_pid=$!
read -r -t 30 -u "$display_fd" display_number || { echo "Xvfb did not start" >&2; kill $xvfb_pid 2>/dev/null; exit 1; }
export DISPLAY=":$display_number"

cleanup() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

if [ $wm = 1 ]; then
  openbox --sm-disable >/dev/null 2>&1 &
  wm_pid=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
  done
fi

set +e
"$@"
status=$?
set -e
exit $status
