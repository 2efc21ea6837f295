#!/usr/bin/env bash
# Cross-builds the Windows program's libraries and tests with mingw-w64 and runs the tests under
# Wine: the core and application unit tests, and the Win32 services (those with windows on a
# private X server). The first run on a machine also builds the Windows libraries from Debian's
# source packages (tools/windows-deps.sh), cached outside the clone.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup.sh
cmake --preset windows
cmake --build --preset windows
ctest --preset windows "$@"
