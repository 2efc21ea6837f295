#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UBSan in build/fuzz and runs each
# for a few seconds on a copy of its seed corpus. Fails when a target finds a crash, a leak, a
# hang or a broken property; the input that did it is kept in build/fuzz/findings/.
#
#   tools/fuzz.sh                     every target, MURMELO_FUZZ_SECONDS (default 3) each
#   tools/fuzz.sh url json            only these targets
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${MURMELO_FUZZ_SECONDS:-3}
build=build/fuzz
targets=(json url input settings manifest minisign minibar deep_link)
[ $# -eq 0 ] || targets=("$@")

mkdir -p "$build"
log="$build/fuzz-build.log"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
         -DMURMELO_FUZZ=ON &&
       cmake --build "$build" -j2 --target "${targets[@]/%/_fuzz}"; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "fuzz: the build failed (whole log in $log)"
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
findings="$build/findings"
failed=()
for target in "${targets[@]}"; do
  # libFuzzer adds what it finds to the corpus folder, so it gets a copy.
  mkdir "$work/$target"
  cp tests/fuzz/corpus/"$target"/* "$work/$target/"
  mkdir -p "$findings/$target"
  if "$build/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 \
       -artifact_prefix="$findings/$target/" "$work/$target" >"$work/$target.log" 2>&1; then
    echo "fuzz $target: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$work/$target.log" || echo done)"
  else
    failed+=("$target")
    grep -E 'ERROR|property violated|runtime error|SUMMARY|Test unit written' "$work/$target.log" | head -n 20
    echo "fuzz $target: FAILED; rerun with $build/tests/fuzz/${target}_fuzz <the file above>"
  fi
  rmdir "$findings/$target" 2>/dev/null || true
done
rmdir "$findings" 2>/dev/null || true

if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: failed: ${failed[*]}"
  exit 1
fi
