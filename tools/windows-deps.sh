#!/usr/bin/env bash
# Cross-builds the libraries of the Windows program (libsodium, libjpeg-turbo's TurboJPEG, libidn2,
# curl with Schannel, all static) from Debian's own source packages, and copies the nlohmann
# headers beside them. The result is cached outside the clone, keyed by the Debian versions, the
# compiler and this script, so only the first run on a machine builds anything.
# Prints the prefix (include/, lib/, lib/pkgconfig/) on standard output; progress goes to stderr.
#   windows-deps.sh [--quiet]   builds what is missing, prints the prefix
#   windows-deps.sh --key       prints the cache key only (for a CI cache)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
triplet=x86_64-w64-mingw32
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/murmelo-windows-deps
sources=(libsodium libjpeg-turbo libidn2 curl)
jobs=${MURMELO_DEPS_JOBS:-2}
quiet=0
print_key=0
case "${1:-}" in
  --quiet) quiet=1 ;;
  --key) print_key=1 ;;
esac

log() { echo "windows-deps: $*" >&2; }

# A private apt configuration that knows bookworm's source packages; the system's is not touched.
apt_dir=$cache_root/apt
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o "Dir::State::Status=/var/lib/dpkg/status"
  -o "APT::Sandbox::User=$(id -un)" -o Debug::NoLocking=1)
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
cat > "$apt_dir/sources.list.new" <<'LIST'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security bookworm-security main
LIST
mv "$apt_dir/sources.list.new" "$apt_dir/sources.list"
# The source lists are refreshed once a week; the key below follows whatever they say.
if [ -z "$(find "$apt_dir/lists" -maxdepth 1 -name '*Sources*' -mtime -7 -print -quit)" ]; then
  log "updating the source package lists"
  apt-get "${apt_opts[@]}" -q update >&2
fi

declare -A version
for package in "${sources[@]}"; do
  version[$package]=$(apt-cache "${apt_opts[@]}" showsrc --only-source "$package" |
    sed -n 's/^Version: //p' | sort -V | tail -1)
  [ -n "${version[$package]}" ] || { log "no source package $package in the lists"; exit 1; }
done
compiler=$($triplet-gcc-posix -dumpfullversion)
key=$( (for p in "${sources[@]}"; do echo "$p=${version[$p]}"; done
  echo "gcc=$compiler"
  dpkg-query -W -f='nlohmann=${Version}\n' nlohmann-json3-dev
  cat "$0") | sha256sum | cut -c1-16)
prefix=$cache_root/$key
if [ $print_key = 1 ]; then
  echo "$key"
  exit 0
fi
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# Work of a failed run is kept: the libraries that were done are not built again.
work=$cache_root/work-$key
stage=$work/prefix
mkdir -p "$stage"
exec 9>"$work.lock"
flock 9
run() {
  if [ $quiet = 1 ]; then "$@" >>"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; return 1; }
  else "$@" >&2; fi
}

fetch() {
  local package=$1
  log "building $package ${version[$package]}"
  rm -rf "$work/src-$package"
  mkdir -p "$work/src-$package"
  (cd "$work/src-$package" && run apt-get "${apt_opts[@]}" -q source --only-source "$package=${version[$package]}")
  find "$work/src-$package" -maxdepth 1 -type d -name "$package-*" -print -quit
}
done_already() { [ -f "$work/$1.done" ]; }
mark_done() { rm -rf "$work/src-$1"; touch "$work/$1.done"; }

export PKG_CONFIG_LIBDIR=$stage/lib/pkgconfig PKG_CONFIG_PATH=
autotools_env=(CC=$triplet-gcc-posix AR=$triplet-ar RANLIB=$triplet-ranlib STRIP=$triplet-strip
  "CPPFLAGS=-I$stage/include" "LDFLAGS=-L$stage/lib")
autotools_flags=(--host=$triplet --prefix="$stage" --enable-static --disable-shared)

if ! done_already libsodium; then
src=$(fetch libsodium)
(cd "$src" && run autoreconf -fi && run env "${autotools_env[@]}" CFLAGS="-O2" ./configure "${autotools_flags[@]}" \
  && run make -j"$jobs" && run make install)
# Static use of libsodium on Windows needs SODIUM_STATIC, or its headers ask for dllimport.
sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DSODIUM_STATIC/' "$stage/lib/pkgconfig/libsodium.pc"
mark_done libsodium
fi

if ! done_already libjpeg-turbo; then
src=$(fetch libjpeg-turbo)
run cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$here/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
  -DWITH_TURBOJPEG=ON -DWITH_JAVA=OFF -DREQUIRE_SIMD=ON
run cmake --build "$src/build" -j"$jobs"
run cmake --install "$src/build"
mark_done libjpeg-turbo
fi

if ! done_already libidn2; then
src=$(fetch libidn2)
(cd "$src" && run env "${autotools_env[@]}" CFLAGS="-O2" ./configure "${autotools_flags[@]}" \
  --with-included-unistring --with-included-libunistring --disable-nls --disable-doc --disable-gtk-doc \
  --without-libiconv-prefix --disable-valgrind-tests \
  && run make -j"$jobs" -C gl && run make -j"$jobs" -C unistring && run make -j"$jobs" -C lib && run make -C lib install && run make install-pkgconfigDATA)
sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DIDN2_STATIC/' "$stage/lib/pkgconfig/libidn2.pc"
mark_done libidn2
fi

if ! done_already curl; then
src=$(fetch curl)
# Debian's last two patches rename the library for its GnuTLS and NSS flavours; ours is plain
# libcurl (with Schannel), so they come off again.
(cd "$src" && for patch in 99_nss 90_gnutls; do run patch -R -p1 -i "debian/patches/$patch.patch"; done)
(cd "$src" && run autoreconf -fi && run env "${autotools_env[@]}" CPPFLAGS="-I$stage/include -DIDN2_STATIC" CFLAGS="-O2" \
  ./configure "${autotools_flags[@]}" --with-schannel --without-openssl --with-libidn2="$stage" \
  --without-zlib --without-brotli --without-zstd --without-libpsl --without-nghttp2 --without-libssh2 \
  --without-librtmp --disable-ldap --disable-ldaps --disable-manual --disable-dict --disable-gopher \
  --disable-imap --disable-pop3 --disable-smtp --disable-telnet --disable-tftp --disable-rtsp --disable-mqtt \
  && run make -j"$jobs" -C lib && run make -C lib install && run make -C include install && run make install-pkgconfigDATA)
grep -q CURL_STATICLIB "$stage/lib/pkgconfig/libcurl.pc" ||
  sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DCURL_STATICLIB/' "$stage/lib/pkgconfig/libcurl.pc"
mark_done curl
fi

# The headers only: Debian's CMake package for nlohmann would add -I/usr/include to the cross build.
mkdir -p "$stage/include"
cp -r /usr/include/nlohmann "$stage/include/"
cat > "$stage/lib/pkgconfig/nlohmann_json.pc" <<PC
prefix=$prefix
Name: nlohmann_json
Description: JSON for Modern C++ (headers)
Version: $(dpkg-query -W -f='${Version}' nlohmann-json3-dev | cut -d- -f1)
Cflags: -I\${prefix}/include
PC

# Paths inside the .pc and CMake files name the staging folder; they move with it.
grep -rlE "$cache_root/work-[0-9a-f]+/prefix" "$stage/lib" | xargs -r sed -i -E "s|$cache_root/work-[0-9a-f]+/prefix|$prefix|g"
rm -rf "$prefix"
mv "$stage" "$prefix"
rm -rf "$work" "$work.lock"
for p in "${sources[@]}"; do echo "$p ${version[$p]}"; done > "$prefix/.complete"
log "built in $prefix"
echo "$prefix"
