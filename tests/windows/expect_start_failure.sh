#!/usr/bin/env bash
# Runs the program and checks that it stops at once with exit status 1 (a start-up failure, not a
# crash) and a message containing the given text.
#   expect_start_failure.sh TEXT command...
set -uo pipefail
text=$1
shift
output=$(timeout 120 "$@" 2>&1 </dev/null)
status=$?
printf '%s\n' "$output"
if [ "$status" -ne 1 ]; then
  echo "expected exit status 1, got $status" >&2
  exit 1
fi
if ! grep -qF -- "$text" <<<"$output"; then
  echo "expected the message to contain: $text" >&2
  exit 1
fi
