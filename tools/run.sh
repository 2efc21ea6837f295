#!/usr/bin/env bash
# Installs what is needed, builds murmelo_helper and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup.sh
cmake --preset release
cmake --build --preset release

program=build/release/murmelo_helper
if [ ! -x "$program" ]; then
  cat <<'TEXT'
Built the portable core, the command layer, the settings store and the Linux data
protection (build/release). The desktop program itself (main window, tray, page bridge
transport) is not built yet, so there is nothing to start; ./tools/test.sh exercises
everything that exists.
TEXT
  exit 0
fi
exec "$program" "$@"
