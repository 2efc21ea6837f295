#!/usr/bin/env bash
# Screen picture benchmark on a private X server with a busy picture (text, photo, noise) at
# 1920x1080 and 2560x1440: in-process figures (Google Benchmark), captureFrame() from the page of
# the release program, and ffmpeg / ImageMagick as whole processes writing a JPEG.
#   tests/bench/capture.sh            (BENCH_OUT, BENCH_SIZES, BENCH_CALLS, BENCH_ROUNDS, BENCH_LOCK,
#                                      BENCH_SKIP_PAGE, BENCH_SKIP_TOOLS, BENCH_FILTER)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${BENCH_OUT:-${TMPDIR:-/tmp}/murmelo-bench}
sizes=${BENCH_SIZES:-"1920x1080 2560x1440"}
mkdir -p "$out"

if [ -z "${CAPTURE_BENCH_INSIDE:-}" ]; then
  # The program's own capture and JPEG code, built as the release program is (RelWithDebInfo).
  cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMURMELO_BUILD_TESTS=ON >/dev/null
  cmake --build "$root/build/release" --target capture_bench -j2
  bench="$root/build/release/tests/capture_bench"
  helper="$root/build/release/murmelo_helper"
  [ -x "$helper" ] || echo "no release build at $helper: the page figure is left out (cmake --preset release)" >&2
  for size in $sizes; do
    echo "== $size"
    CAPTURE_BENCH_INSIDE=1 BENCH_BIN="$bench" BENCH_HELPER="$helper" BENCH_SIZE="$size" BENCH_OUT="$out" \
      "$root/tests/tools/with_display.sh" --size "$size" -- "$0"
  done
  exit 0
fi

# ---- inside the X server
w=${BENCH_SIZE%x*}
h=${BENCH_SIZE#*x}
hw=$((w / 2)); hh=$((h / 2))
work="$out/$BENCH_SIZE"
mkdir -p "$work"
# Text: this repository's sources in two colours; photo: plasma; noise: random pixels.
# (ImageMagick's policy refuses caption:@file, and % and \ are its escapes.)
text=$(cat "$root"/src/app/*.cpp | tr -d '%\\@' | cut -c1-150 | head -n $((hh * 2 / 3 / 15)) || true)
convert -size "${hw}x$((hh * 2 / 3))" -background white -fill black -font DejaVu-Sans-Mono -pointsize 12 \
  caption:"$text" "$work/text1.png"
convert -size "${hw}x$((hh - hh * 2 / 3))" -background '#e8eef8' -fill '#b02828' -font DejaVu-Sans -pointsize 13 \
  caption:"$text" "$work/text2.png"
convert "$work/text1.png" "$work/text2.png" -append "$work/text.png"
convert -seed 7 -size "${hw}x${hh}" plasma:fractal -blur 0x1 "$work/photo.png"
convert -seed 7 -size "${hw}x${hh}" xc:gray50 +noise Random "$work/noise.png"
convert -seed 9 -size "${hw}x${hh}" plasma:tomato-steelblue -blur 0x2 "$work/photo2.png"
convert \( "$work/text.png" "$work/photo.png" +append \) \( "$work/noise.png" "$work/photo2.png" +append \) -append \
  -depth 8 "PNG24:$work/screen.png"
display -window root "$work/screen.png" || true  # sets the background, then reports failure anyway

"$BENCH_BIN" --benchmark_filter="${BENCH_FILTER:-.}" --benchmark_repetitions=9 --benchmark_report_aggregates_only=true \
  --benchmark_out="$work/inprocess.json" --benchmark_out_format=json 2>/dev/null | grep -E "median" || true

median_ms() {  # command... : median wall time of 9 runs, in ms
  local times=()
  for _ in 1 2 3 4 5 6 7 8 9; do
    local start end
    start=$(date +%s%N); "$@" >/dev/null 2>&1; end=$(date +%s%N)
    times+=($(((end - start) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 5p | awk '{printf "%.1f", $1 / 1000}'
}
[ -z "${BENCH_SKIP_TOOLS:-}" ] && for q in 3 4 5; do
  ms=$(median_ms ffmpeg -loglevel error -y -f x11grab -video_size "$BENCH_SIZE" -i "$DISPLAY" -frames:v 1 -q:v $q \
    "$work/ffmpeg-q$q.jpg")
  echo "ffmpeg x11grab -q:v $q: ${ms} ms, $(($(stat -c %s "$work/ffmpeg-q$q.jpg") / 1000)) kB"
done
if [ -z "${BENCH_SKIP_TOOLS:-}" ]; then
  ms=$(median_ms import -window root -quality 84 "$work/import.jpg")
  echo "import -window root -quality 84: ${ms} ms, $(($(stat -c %s "$work/import.jpg") / 1000)) kB"
fi

[ -n "${BENCH_SKIP_PAGE:-}" ] && exit 0
if [ -x "$BENCH_HELPER" ]; then
  # The page part needs the service port; BENCH_LOCK names a lock file shared with other users of it.
  ${BENCH_LOCK:+flock "$BENCH_LOCK"} node "$here/capture_page.mjs" 2>/dev/null
fi
