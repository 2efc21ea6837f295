#!/usr/bin/env bash
# Installs what is needed, builds with sanitizers and warnings as errors, and runs every test:
# the Linux program's, the fuzz targets for about half a minute, the Debian package's, and the
# Windows program's under Wine. Arguments go to the Linux ctest run.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup.sh
cmake --preset ci
cmake --build --preset ci
ctest --preset ci "$@"
./tools/fuzz.sh
./tools/package.sh
start=$SECONDS
./tools/test-windows.sh
echo "Windows build and tests under Wine: $((SECONDS - start)) s"
