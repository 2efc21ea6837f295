#!/usr/bin/env bash
# Installs what is needed, builds murmelo_helper, starts the bundled demo chat service on
# http://localhost:3031 and runs the program against it. With a display the window opens there;
# without one (a server, CI) it runs on a private Xvfb for a few seconds and saves a screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup.sh
cmake --preset release
cmake --build --preset release

program=$PWD/build/release/murmelo_helper
port=3031
node tools/demo_service/server.mjs --port "$port" &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

export MURMELO_URL="http://localhost:$port"
if [ -n "${DISPLAY:-}" ]; then
  "$program" "$@"
else
  shot=$PWD/build/murmelo_helper-screenshot.png
  ./tests/tools/with_display.sh -- bash -c '
    "$1" & program=$!
    for _ in $(seq 150); do xdotool search --onlyvisible --name "^Talvora$" >/dev/null 2>&1 && break; sleep 0.2; done
    sleep 3
    import -window root "$2"
    kill $program; wait $program 2>/dev/null || true' _ "$program" "$shot"
  echo "No display here: ran on a private X server and saved a screenshot to $shot"
fi
