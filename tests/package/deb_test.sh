#!/usr/bin/env bash
# Checks the Debian package the way a user's system would meet it:
#   tests/package/deb_test.sh murmelo-helper_<version>_<arch>.deb [build-dir]
# It installs the package with dpkg into a scratch root (its own dpkg database, nothing of the
# machine touched), checks every file a desktop expects and what the package declares, runs
# lintian, and (with the build folder, for its development origin) starts the installed program
# against the e2e test service on a private X server.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
deb=$(realpath "$1")
build=${2:-}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
check() {  # description, command...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}
# The tools' messages are compared as text: keep them untranslated.
export LC_ALL=C LANGUAGE=

version=$(sed -n 's/^project(murmelo_helper VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
arch=$(dpkg --print-architecture)
check "file name murmelo-helper_${version}_${arch}.deb" \
  test "$(basename "$deb")" = "murmelo-helper_${version}_${arch}.deb"

field() { dpkg-deb --field "$deb" "$1"; }
check "Package: murmelo-helper" test "$(field Package)" = murmelo-helper
check "Version: $version" test "$(field Version)" = "$version"
check "Architecture: $arch" test "$(field Architecture)" = "$arch"
depends=$(field Depends)
# From dpkg-shlibdeps: the libraries the program links, each with a version floor.
for library in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libsodium23 libcurl4 libayatana-appindicator3-1 \
               libnotify4 libsecret-1-0 libturbojpeg0 libxtst6 libxrandr2; do
  check "Depends names $library" grep -Eq "(^|, )$library( \(>= [^)]+\))?(,|$| \|)" <<<"$depends"
done
check "Depends has no sanitizer runtime" bash -c '! grep -Eq "libasan|libubsan" <<<"$1"' _ "$depends"
check "Recommends bubblewrap and xdg-dbus-proxy" \
  test "$(field Recommends)" = "bubblewrap, xdg-dbus-proxy"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status"
not_root=()
[ "$(id -u)" -eq 0 ] || not_root=(--force-not-root --force-script-chrootless)
# The scratch root holds no libraries, so its dependencies are the machine's, not its own.
if ! dpkg --root="$root" --log=/dev/null --force-depends "${not_root[@]}" --install "$deb" \
     >"$root.dpkg.log" 2>&1; then
  cat "$root.dpkg.log" >&2; rm -f "$root.dpkg.log"
  fail "dpkg --root installs the package"
  exit 1
fi
rm -f "$root.dpkg.log"
echo "ok: dpkg --root installs the package"

usr=$root/usr
program=$usr/bin/murmelo_helper
check "/usr/bin/murmelo_helper is an executable file" test -f "$program" -a -x "$program"
check "the installed program is stripped" bash -c '! readelf -S "$1" | grep -q "\.debug_info"' _ "$program"
check "dpkg's database lists /usr/bin/murmelo_helper" \
  grep -qx /usr/bin/murmelo_helper "$root/var/lib/dpkg/info/murmelo-helper.list"
check "--version of the installed program, without a display" \
  test "$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" --version)" = "murmelo_helper $version"

desktop=$usr/share/applications/app.murmelo.helper.desktop
check "desktop entry is valid" desktop-file-validate "$desktop"
entry() { sed -n "s/^$1=//p" "$desktop"; }
check "desktop entry starts murmelo_helper with the link" test "$(entry Exec)" = "murmelo_helper %u"
check "desktop entry handles murmelo: links" grep -q '^MimeType=.*x-scheme-handler/murmelo;' "$desktop"
check "desktop entry names the themed icon" test "$(entry Icon)" = app.murmelo.helper

for size in 32 128 256; do
  icon=$usr/share/icons/hicolor/${size}x${size}/apps/app.murmelo.helper.png
  check "hicolor ${size}x${size} icon is a ${size} px PNG" \
    test "$(identify -format '%m %wx%h' "$icon" 2>/dev/null)" = "PNG ${size}x${size}"
done
check "hicolor scalable icon is the SVG" \
  cmp -s "$usr/share/icons/hicolor/scalable/apps/app.murmelo.helper.svg" "$source_dir/icons/icon.svg"

metainfo=$usr/share/metainfo/app.murmelo.helper.metainfo.xml
check "AppStream metainfo validates" appstreamcli validate --no-net --pedantic "$metainfo"
check "metainfo launches the desktop entry" grep -q '<launchable type="desktop-id">app.murmelo.helper.desktop</launchable>' "$metainfo"
check "metainfo carries this version" grep -q "<release version=\"$version\"" "$metainfo"

man=$usr/share/man/man1/murmelo_helper.1.gz
check "man page is compressed" gzip -t "$man"
man_text=$(MANWIDTH=100 man --warnings -l "$man" 2>"$root/man.err" | col -b || true)
check "man page renders without warnings" test ! -s "$root/man.err"
check "man page names the program and its options" \
  bash -c 'grep -q "murmelo_helper - desktop companion" <<<"$1" && grep -q -- "--version" <<<"$1"' _ "$man_text"
check "copyright file" test -s "$usr/share/doc/murmelo-helper/copyright"
check "changelog names this version" \
  bash -c 'zcat "$1" | head -n 1 | grep -q "^murmelo-helper ($2)"' _ "$usr/share/doc/murmelo-helper/changelog.gz" "$version"

# Every file belongs where Debian's policy puts it, owned by root, no group or world writing.
check "files live under /usr only" bash -c '! dpkg-deb --contents "$1" | awk "{print \$6}" | grep -v "^\./usr/" | grep -qv "^\./$"' _ "$deb"
check "files owned by root:root" bash -c '! dpkg-deb --contents "$1" | awk "{print \$2}" | grep -qv "^root/root$"' _ "$deb"
check "nothing group or world writable" bash -c '! dpkg-deb --contents "$1" | awk "{print \$1}" | grep -q "^.....w\|^........w"' _ "$deb"

lintian_out=$(lintian --fail-on error --display-level ">=warning" "$deb" 2>&1) && lintian_ok=1 || lintian_ok=0
[ -z "$lintian_out" ] || echo "$lintian_out"
check "lintian reports no errors" test "$lintian_ok" = 1

if [ -n "$build" ]; then
  origin=$(sed -n 's/^MURMELO_DEV_ORIGIN:STRING=//p' "$build/CMakeCache.txt")
  if MURMELO_HELPER_BIN=$program MURMELO_E2E_PORT=${origin##*:} \
       MURMELO_E2E_OUT=$(realpath "$build")/e2e-output \
       "$source_dir/tests/tools/with_display.sh" -- node --test "$source_dir/tests/e2e/installed_package.test.mjs"; then
    echo "ok: the installed program runs against the test service"
  else
    fail "the installed program runs against the test service"
  fi
fi

if [ $failures -ne 0 ]; then
  echo "deb_test: $failures check(s) failed" >&2
  exit 1
fi
echo "deb_test: $(basename "$deb") passed"
