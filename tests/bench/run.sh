#!/usr/bin/env bash
# Benchmarks the release build of murmelo_helper against a minimal WebKitGTK program on a private
# X server: start-up to the chat page's load, memory of the process tree, page round trips.
#   tests/bench/run.sh            (BENCH_RUNS, BENCH_SETTLE_MS, BENCH_OUT, BENCH_PORT,
#                                  BENCH_CPU_CALLS: see bench.mjs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${BENCH_OUT:-${TMPDIR:-/tmp}/murmelo-bench}
mkdir -p "$out"

helper="$root/build/release/murmelo_helper"
port=${BENCH_PORT:-3031}
if [ ! -x "$helper" ]; then
  (cd "$root" && cmake --preset release -DMURMELO_DEV_ORIGIN="http://localhost:$port" &&
    cmake --build --preset release)
fi
# The program grants its bridge to the development origin it was built with: the bench page must
# be served there.
origin=$(sed -n 's/^MURMELO_DEV_ORIGIN:[A-Z]*=//p' "$root/build/release/CMakeCache.txt")
if [ "$origin" != "http://localhost:$port" ]; then
  echo "build/release grants $origin, the bench page would be on port $port:" \
    "set BENCH_PORT or reconfigure with -DMURMELO_DEV_ORIGIN=http://localhost:$port" >&2
  exit 2
fi

# Built here rather than by CMake so the bench leaves the project's build alone.
minimal="$out/minimal_webkit"
if [ ! -x "$minimal" ] || [ "$here/minimal_webkit.cpp" -nt "$minimal" ]; then
  # shellcheck disable=SC2046
  c++ -std=c++20 -O2 -g -Wall -Wextra "$here/minimal_webkit.cpp" -o "$minimal" \
    $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
fi

export BENCH_HELPER="$helper" BENCH_MINIMAL="$minimal" BENCH_OUT="$out" BENCH_PORT="$port"
exec "$root/tests/tools/with_display.sh" -- node "$here/bench.mjs"
