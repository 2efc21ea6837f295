#!/usr/bin/env bash
# Cross-builds the Windows program's libraries and tests with mingw-w64 and runs the tests under
# Wine: the core and application unit tests, and the Win32 services (those with windows on a
# private X server). The build also makes the program's installer package,
# build/windows/murmelo-helper_<version>_x64.msi. The first run on a machine also builds the
# Windows libraries from Debian's source packages (tools/windows-deps.sh), cached outside the clone.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup.sh
cmake --preset windows
cmake --build --preset windows
cache=build/windows/CMakeCache.txt
echo "package: $PWD/build/windows/$(sed -n 's/^MURMELO_PACKAGE_NAME:STRING=//p' $cache)_$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' $cache)_x64.msi"
ctest --preset windows "$@"
