#!/usr/bin/env bash
# Builds the Debian package of murmelo_helper from the release build and checks it:
#   tools/package.sh            build build/release/murmelo-helper_<version>_<arch>.deb and test it
#   tools/package.sh --no-test  only build it
# The test installs it into a scratch root, checks its files and metadata, runs lintian, and starts
# the installed program against the e2e test service on a private X server.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup.sh
cmake --preset release
cmake --build --preset release
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
deb=$PWD/build/release/murmelo-helper_${version}_$(dpkg --print-architecture).deb
rm -f "$deb"
(cd build/release && cpack -G DEB >cpack.log 2>&1) || { tail -n 30 build/release/cpack.log; exit 1; }
[ -f "$deb" ] || { echo "package.sh: cpack did not make $deb" >&2; ls build/release/*.deb >&2 || true; exit 1; }
echo "package: $deb"

[ "${1:-}" = "--no-test" ] && exit 0
exec tests/package/deb_test.sh "$deb" build/release
