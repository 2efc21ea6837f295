#!/usr/bin/env bash
# Installs what is needed, builds murmelo_helper, starts the bundled demo chat service on the
# build's development origin (http://localhost:3031 unless configured otherwise) and runs the
# program against it. With a display the window opens there; without one (a server, CI) it runs
# on a private Xvfb for a few seconds and saves a screenshot. Fails, showing the program's last
# output, when the program does not come up or dies.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup.sh
cmake --preset release
cmake --build --preset release

program=$PWD/build/release/murmelo_helper
# The program grants commands to the development origin it was built with.
origin=$(sed -n 's/^MURMELO_DEV_ORIGIN:STRING=//p' build/release/CMakeCache.txt)
port=${origin##*:}
node tools/demo_service/server.mjs --port "$port" &
service=$!
trap 'kill $service 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

export MURMELO_URL="http://localhost:$port"
if [ -n "${DISPLAY:-}" ]; then
  status=0
  "$program" "$@" || status=$?
  if [ $status -ne 0 ]; then
    echo "run.sh: murmelo_helper failed (exit status $status)" >&2
    exit $status
  fi
else
  shot=$PWD/build/murmelo_helper-screenshot.png
  output=$PWD/build/murmelo_helper-output.log
  rm -f "$shot"
  ./tests/tools/with_display.sh -- bash -c '
    program=$1 shot=$2 output=$3; shift 3
    "$program" "$@" >"$output" 2>&1 & pid=$!
    died() {
      wait $pid && status=0 || status=$?
      echo "run.sh: murmelo_helper ended $1 (exit status $status); its last output:" >&2
      tail -n 20 "$output" >&2
      exit 1
    }
    shown=
    for _ in $(seq 150); do
      kill -0 $pid 2>/dev/null || died "before its window showed"
      xdotool search --onlyvisible --name "^Talvora$" >/dev/null 2>&1 && { shown=1; break; }
      sleep 0.2
    done
    if [ -z "$shown" ]; then
      echo "run.sh: no Talvora window after 30 s; the program'"'"'s last output:" >&2
      tail -n 20 "$output" >&2
      kill $pid; exit 1
    fi
    # Long enough for the page to load (and for a web process that cannot start to take the
    # program down with it).
    sleep 3
    kill -0 $pid 2>/dev/null || died "while its page loaded"
    import -window root "$shot"
    kill -0 $pid 2>/dev/null || died "while the screenshot was taken"
    kill $pid; wait $pid 2>/dev/null || true' _ "$program" "$shot" "$output" "$@"
  echo "No display here: ran on a private X server and saved a screenshot to $shot"
fi
