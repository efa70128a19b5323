#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Draws the file types page's artwork with ImageMagick: the three check-box
# state images (unchecked, ticked, greyed tick) and the category picture, a
# red-and-white life buoy, each 16 x 16. The PNG files are committed; run this
# only to change them.
set -euo pipefail
cd "$(dirname "$0")"

box() { # $1: output, $2: tick colour or "none"
  local args=(-size 16x16 xc:none +antialias -fill white -stroke '#404040' -strokewidth 1 -draw 'rectangle 1,1 14,14' -antialias)
  if [ "$2" != none ]; then
    args+=(-fill none -stroke "$2" -strokewidth 2 -draw 'polyline 4,8 7,11 12,4')
  fi
  convert "${args[@]}" -strip "$1"
}
box state-unchecked.png none
box state-checked.png black
box state-partial.png '#9a9a9a'

# Life buoy: a white ring with four red quarters, drawn large and scaled down.
tmp=$(mktemp -d)
convert -size 128x128 xc:none -fill white -draw 'circle 64,64 64,4' \
  -fill '#d42020' \
  -draw 'path "M 64,64 L 64,4 A 60,60 0 0,1 106.4,21.6 Z"' \
  -draw 'path "M 64,64 L 124,64 A 60,60 0 0,1 106.4,106.4 Z"' \
  -draw 'path "M 64,64 L 64,124 A 60,60 0 0,1 21.6,106.4 Z"' \
  -draw 'path "M 64,64 L 4,64 A 60,60 0 0,1 21.6,21.6 Z"' \
  -fill none -stroke '#501010' -strokewidth 7 -draw 'circle 64,64 64,4' -draw 'circle 64,64 64,30' \
  "$tmp/ring.png"
convert -size 128x128 xc:black -fill white -draw 'circle 64,64 64,1' -fill black -draw 'circle 64,64 64,33' "$tmp/mask.png"
convert "$tmp/ring.png" "$tmp/mask.png" -alpha off -compose CopyOpacity -composite -resize 16x16 -strip category.png
rm -rf "$tmp"
