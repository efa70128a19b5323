#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Draws the wizard's artwork with ImageMagick: the seven side pictures
# (135 x 356 each, side by side in one strip), the Start and Stop glyphs and
# the program's icon. The PNG files are committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")"
font=$(fc-match -f '%{file}' 'Liberation Sans:bold')

hues=("#1d4e89-#0b1f3a" "#23698a-#0c2836" "#1f6f78-#0a2a30" "#2c5d3f-#0e2416" "#5a3d7a-#1f1230" "#7a4a2a-#2e1a0c" "#3d4a5a-#14181e")
parts=()
for i in "${!hues[@]}"; do
  out=$(mktemp --suffix=.png)
  convert -size 135x356 "gradient:${hues[$i]}" \
    -fill 'rgba(255,255,255,0.08)' -draw 'circle 120,40 200,40' -draw 'circle 10,300 70,300' \
    -stroke 'rgba(255,255,255,0.85)' -strokewidth 2 -fill 'rgba(255,255,255,0.12)' \
    -draw 'path "M 40,112 L 82,112 L 96,126 L 96,190 L 40,190 Z"' \
    -stroke none -fill 'rgba(255,255,255,0.85)' \
    -draw 'rectangle 48,116 52,128' -draw 'rectangle 56,116 60,128' -draw 'rectangle 64,116 68,128' -draw 'rectangle 72,116 76,128' \
    -fill 'rgba(0,0,0,0.35)' -draw 'rectangle 24,214 111,246' \
    -fill 'rgba(255,255,255,0.75)' \
    -draw 'rectangle 28,217 33,221' -draw 'rectangle 40,217 45,221' -draw 'rectangle 52,217 57,221' -draw 'rectangle 64,217 69,221' -draw 'rectangle 76,217 81,221' -draw 'rectangle 88,217 93,221' -draw 'rectangle 100,217 105,221' \
    -draw 'rectangle 28,239 33,243' -draw 'rectangle 40,239 45,243' -draw 'rectangle 52,239 57,243' -draw 'rectangle 64,239 69,243' -draw 'rectangle 76,239 81,243' -draw 'rectangle 88,239 93,243' -draw 'rectangle 100,239 105,243' \
    -fill 'rgba(120,200,255,0.55)' -draw 'rectangle 30,224 62,236' -draw 'rectangle 68,224 104,236' \
    -font "$font" -pointsize 19 -fill white -gravity north -annotate +0+292 'Corvalen' \
    -pointsize 10 -fill 'rgba(255,255,255,0.8)' -annotate +0+316 'file rescue wizard' \
    "$out"
  parts+=("$out")
done
convert "${parts[@]}" +append -strip side-pictures.png
rm -f "${parts[@]}"

convert -size 16x16 xc:none -fill black -draw 'polygon 4,2 13,8 4,14' -strip start.png
convert -size 16x16 xc:none -fill black -draw 'rectangle 3,3 12,12' -strip stop.png

convert -size 64x64 xc:none -fill '#1f6f78' -draw 'roundrectangle 2,2 61,61 10,10' \
  -stroke white -strokewidth 3 -fill 'rgba(255,255,255,0.15)' -draw 'path "M 18,12 L 40,12 L 48,20 L 48,52 L 18,52 Z"' \
  -stroke none -fill white -draw 'rectangle 23,16 25,24' -draw 'rectangle 28,16 30,24' -draw 'rectangle 33,16 35,24' \
  -strip corvalen.png
