#!/usr/bin/env bash
# Installs what is needed, builds with sanitizers and warnings as errors, and runs every test,
# then the fuzz targets for about half a minute.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup.sh
cmake --preset ci
cmake --build --preset ci
ctest --preset ci "$@"
./tools/fuzz.sh
