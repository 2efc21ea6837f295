#!/usr/bin/env bash
# Renders every application icon from icon.svg. Needs rsvg-convert (librsvg2-bin),
# ImageMagick's convert and png2icns (icnsutils).
set -euo pipefail
cd "$(dirname "$0")"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

render() {  # size, output
  rsvg-convert --width "$1" --height "$1" --keep-aspect-ratio icon.svg --output "$2"
}

render 32 32x32.png
render 128 128x128.png
render 256 128x128@2x.png

ico_parts=()
for size in 16 24 32 48 64 128 256; do
  render "$size" "$tmp/$size.png"
  ico_parts+=("$tmp/$size.png")
done
convert "${ico_parts[@]}" icon.ico

# png2icns picks each image's slot from its size; 512 and 1024 cover Retina displays.
for size in 512 1024; do render "$size" "$tmp/$size.png"; done
png2icns icon.icns "$tmp/16.png" "$tmp/32.png" "$tmp/48.png" "$tmp/128.png" "$tmp/256.png" \
  "$tmp/512.png" "$tmp/1024.png" >/dev/null

# Keep the PNGs free of timestamps so that rendering again changes nothing in git.
for png in 32x32.png 128x128.png 128x128@2x.png; do
  convert "$png" -strip "PNG32:$png"
done
