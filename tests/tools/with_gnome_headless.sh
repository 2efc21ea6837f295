#!/usr/bin/env bash
# Runs a command inside a private headless GNOME Wayland session, then stops everything:
#   with_gnome_headless.sh [--portal-dir DIR | --sway] [--keep-logs DIR] -- command args...
# The session: its own D-Bus session bus (dbus-run-session), mutter as a headless Wayland
# compositor with one 1280x720 virtual monitor and no X server, PipeWire with WirePlumber, and
# xdg-desktop-portal with the GNOME backend (or, with --portal-dir, the backends described by the
# .portal files in DIR, through XDG_DESKTOP_PORTAL_DIR).
# With --sway the desktop is a wlroots one instead: sway's headless backend with one 1280x720
# output, and xdg-desktop-portal-wlr as the only portal backend, sharing that output without
# asking (a wlroots desktop has screen sharing but no remote-control portal).
# The command sees WAYLAND_DISPLAY, XDG_SESSION_TYPE=wayland, XDG_CURRENT_DESKTOP (GNOME or sway),
# XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS, and with the GNOME backend
# MURMELO_GNOME_PORTAL_LOG, the backend's log with its Wayland events; its exit status is returned.
# mutter and PipeWire refuse to run as root, so as root everything runs as the user named by
# MURMELO_TEST_USER (default murmelo-wayland, created as a system user when missing) through
# setpriv, with a throwaway HOME and XDG_RUNTIME_DIR.
set -euo pipefail

portal_dir=
keep_logs=
sway=
while [ $# -gt 0 ]; do
  case "$1" in
    --portal-dir) portal_dir=$(realpath "$2"); shift 2 ;;
    --sway) sway=1; shift ;;
    --keep-logs) keep_logs=$(realpath -m "$2"); shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--portal-dir DIR | --sway] [--keep-logs DIR] -- command..." >&2; exit 2; }
self=$(realpath "$0")

export LC_ALL=C.UTF-8 LANGUAGE=
unset LANG

if [ -z "${MURMELO_GNOME_INNER:-}" ]; then
  user=${MURMELO_TEST_USER:-murmelo-wayland}
  if [ "$(id -u)" -eq 0 ]; then
    if ! id -u "$user" >/dev/null 2>&1; then
      useradd --system --no-create-home --shell /usr/sbin/nologin "$user" 2>/dev/null ||
        id -u "$user" >/dev/null  # another run may have made it meanwhile
    fi
    uid=$(id -u "$user")
    gid=$(id -g "$user")
  else
    uid=$(id -u)
    gid=$(id -g)
  fi
  tmp=$(mktemp -d /tmp/murmelo-gnome.XXXXXX)
  mkdir -m 700 "$tmp/home" "$tmp/run" "$tmp/logs"
  chown -R "$uid:$gid" "$tmp"
  chmod 755 "$tmp"
  cleanup_outer() {
    if [ -n "$keep_logs" ]; then mkdir -p "$keep_logs" && cp -r "$tmp/logs/." "$keep_logs/" || true; fi
    rm -rf "$tmp"
  }
  trap cleanup_outer EXIT
  run_as=()
  [ "$(id -u)" -eq 0 ] && run_as=(setpriv --reuid "$uid" --regid "$gid" --clear-groups --reset-env --)
  set +e
  "${run_as[@]}" env PATH="$PATH" LC_ALL=C.UTF-8 MURMELO_GNOME_INNER=1 HOME="$tmp/home" \
    XDG_RUNTIME_DIR="$tmp/run" XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_HOME="$tmp/home/.local/share" \
    XDG_CACHE_HOME="$tmp/home/.cache" MURMELO_GNOME_LOGS="$tmp/logs" \
    ${MURMELO_HELPER_BIN:+MURMELO_HELPER_BIN="$MURMELO_HELPER_BIN"} \
    ${MURMELO_E2E_PORT:+MURMELO_E2E_PORT="$MURMELO_E2E_PORT"} \
    ${MURMELO_E2E_OUT:+MURMELO_E2E_OUT="$MURMELO_E2E_OUT"} \
    ${ASAN_OPTIONS:+ASAN_OPTIONS="$ASAN_OPTIONS"} ${LSAN_OPTIONS:+LSAN_OPTIONS="$LSAN_OPTIONS"} \
    dbus-run-session -- "$self" ${portal_dir:+--portal-dir "$portal_dir"} ${sway:+--sway} -- "$@"
  status=$?
  set -e
  if [ $status -ne 0 ] && [ -z "$keep_logs" ]; then
    for log in "$tmp"/logs/*.log; do
      [ -s "$log" ] || continue
      echo "---- $(basename "$log") (last lines)" >&2
      tail -n 20 "$log" >&2
    done
  fi
  exit $status
fi

logs=$MURMELO_GNOME_LOGS
export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME XDG_SESSION_DESKTOP=gnome
[ -n "$sway" ] && export XDG_CURRENT_DESKTOP=sway XDG_SESSION_DESKTOP=sway
# No GPU here: Mesa's software renderer, and GSettings in a key file of the throwaway home (no
# dconf service). Keys do not repeat, so a press whose release comes late on a loaded machine is
# still one press; there are no animations, so a switch flipped by a key takes its new state at
# once, not at the end of an animation.
export LIBGL_ALWAYS_SOFTWARE=1 GSETTINGS_BACKEND=keyfile
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
printf '[org/gnome/desktop/peripherals/keyboard]\nrepeat=false\n[org/gnome/desktop/interface]\nenable-animations=false\n' >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
unset DISPLAY WAYLAND_DISPLAY
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

has_bus_name() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}
# Waits up to 30 s for a condition, failing with what did not come up.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 300); do
    "$@" && return 0
    sleep 0.1
  done
  echo "with_gnome_headless: $what did not come up (logs in $logs)" >&2
  return 1
}

pipewire >"$logs/pipewire.log" 2>&1 &
pids+=($!)
wait_for "PipeWire" test -S "$XDG_RUNTIME_DIR/pipewire-0"
wireplumber >"$logs/wireplumber.log" 2>&1 &
pids+=($!)

if [ -n "$sway" ]; then
  # Pixels in memory (no GPU); the output is the virtual monitor the portal shares.
  printf 'output HEADLESS-1 resolution 1280x720 position 0 0\ndefault_border none\n' >"$HOME/sway.config"
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway -c "$HOME/sway.config" \
    >"$logs/sway.log" 2>&1 &
  pids+=($!)
  # sway names its socket itself; this run's runtime folder holds no other.
  sway_socket() { compgen -G "$XDG_RUNTIME_DIR/wayland-[0-9]" >/dev/null; }
  wait_for "sway's Wayland socket" sway_socket
  WAYLAND_DISPLAY=$(basename "$(compgen -G "$XDG_RUNTIME_DIR/wayland-[0-9]" | head -n 1)")
  export WAYLAND_DISPLAY
else
  mutter --headless --wayland --no-x11 --virtual-monitor 1280x720 --wayland-display murmelo-wayland-0 \
    >"$logs/mutter.log" 2>&1 &
  pids+=($!)
  wait_for "mutter's Wayland socket" test -S "$XDG_RUNTIME_DIR/murmelo-wayland-0"
  wait_for "mutter's remote-desktop service" has_bus_name org.gnome.Mutter.RemoteDesktop
  wait_for "mutter's screen-cast service" has_bus_name org.gnome.Mutter.ScreenCast
  export WAYLAND_DISPLAY=murmelo-wayland-0
fi
# Services the bus starts on demand (the GTK portal backend, the keyring) reach the compositor too.
dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE GSETTINGS_BACKEND \
  LIBGL_ALWAYS_SOFTWARE

if [ -n "$sway" ]; then
  # Only the wlroots backend, as on a wlroots desktop: xdg-desktop-portal would otherwise fall back
  # to GNOME's backend, installed here, for the interfaces the wlroots one lacks.
  mkdir -p "$HOME/portals" "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr"
  cp /usr/share/xdg-desktop-portal/portals/wlr.portal "$HOME/portals/"
  export XDG_DESKTOP_PORTAL_DIR=$HOME/portals
  printf '[screencast]\nchooser_type=none\noutput_name=HEADLESS-1\n' \
    >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config"
  /usr/libexec/xdg-desktop-portal-wlr >"$logs/xdg-desktop-portal-wlr.log" 2>&1 &
  pids+=($!)
  wait_for "xdg-desktop-portal-wlr" has_bus_name org.freedesktop.impl.portal.desktop.wlr
elif [ -n "$portal_dir" ]; then
  export XDG_DESKTOP_PORTAL_DIR=$portal_dir
  # Each fake backend in the folder is started by the .service file beside its .portal file.
  for service in "$portal_dir"/*.start; do
    [ -e "$service" ] || continue
    "$service" >"$logs/$(basename "$service" .start).log" 2>&1 &
    pids+=($!)
    name=$(sed -n 's/^DBusName=//p' "${service%.start}.portal")
    wait_for "the portal backend $name" has_bus_name "$name"
  done
else
  # Its log shows every Wayland event it receives, the keyboard focus of its dialogs among them,
  # which tests/tools/approve_gnome_dialog.py waits for before it types. Its windows are a few
  # dialogs, so the log stays small.
  export MURMELO_GNOME_PORTAL_LOG=$logs/xdg-desktop-portal-gnome.log
  WAYLAND_DEBUG=client /usr/libexec/xdg-desktop-portal-gnome >"$MURMELO_GNOME_PORTAL_LOG" 2>&1 &
  pids+=($!)
  wait_for "xdg-desktop-portal-gnome" has_bus_name org.freedesktop.impl.portal.desktop.gnome
fi
/usr/libexec/xdg-desktop-portal >"$logs/xdg-desktop-portal.log" 2>&1 &
pids+=($!)
wait_for "xdg-desktop-portal" has_bus_name org.freedesktop.portal.Desktop

set +e
"$@"
status=$?
set -e
exit $status
