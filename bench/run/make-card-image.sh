#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds a realistic camera-card image for the whole-run benchmark: a FAT32
# file system filled with real video files made by ffmpeg (AVI, MOV, MP4),
# then formatted over, so the videos' data is left behind without any file
# system entry, as on a card formatted in the camera.
#
#   make-card-image.sh IMAGE [SIZE_MIB]     (default 1024 MiB)
#
# The clips are kept in IMAGE.clips/, with copies.tsv naming the clip of
# every video written (one "name<TAB>clip" line each, in the order written),
# so that a run can tell which files came back identical. Each video keeps
# its clip's modification time on the card (clip1 2024-05-03 10:00:00 UTC,
# clip2 ten minutes later, and so on; the clips in IMAGE.clips/ keep theirs).
# With CORVALEN_CARD_END=delete the videos are deleted instead of the card
# being formatted over: their entries stay, marked deleted.
set -euo pipefail
image=${1:?usage: make-card-image.sh IMAGE [SIZE_MIB]}
size_mib=${2:-1024}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A few distinct clips; copies of them fill the card.
ffmpeg -loglevel error -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t 20 -c:v mjpeg -q:v 3 -c:a pcm_s16le "$work/clip1.avi"
ffmpeg -loglevel error -f lavfi -i mandelbrot=size=1280x720:rate=30 -f lavfi -i sine=frequency=660:sample_rate=48000 \
  -t 20 -c:v mpeg4 -q:v 2 -c:a aac "$work/clip2.mov"
ffmpeg -loglevel error -f lavfi -i testsrc=size=1920x1080:rate=25 -f lavfi -i sine=frequency=880:sample_rate=48000 \
  -t 20 -c:v mpeg4 -q:v 2 -c:a aac "$work/clip3.mp4"

k=0
for clip in "$work"/clip*; do
  TZ=UTC touch -d "2024-05-03 10:00:00 UTC + $((10 * k)) minutes" "$clip"
  k=$((k + 1))
done

rm -rf "$image" "$image.clips"
truncate -s "${size_mib}M" "$image"
mkfs.vfat -F 32 -n CARD "$image" >/dev/null
export MTOOLS_SKIP_CHECK=1
mmd -i "$image" ::/DCIM
n=0
: >"$work/copies.tsv"
free_bytes() { mdir -i "$image" ::/ | awk '/bytes free/ { gsub(/ /, "", $0); sub(/bytesfree.*/, "", $0); print $0 }'; }
while :; do
  for clip in "$work"/clip*; do
    need=$(stat -c %s "$clip")
    [ "$(free_bytes)" -gt $((need + 4 * 1024 * 1024)) ] || break 2
    n=$((n + 1))
    name="MVI_$(printf %04d $n).${clip##*.}"
    # Every fourth video has a long name, as a computer would write it.
    [ $((n % 4)) -ne 0 ] || name="Holiday at the sea $(printf %04d $n).${clip##*.}"
    TZ=UTC mcopy -m -i "$image" "$clip" "::/DCIM/$name"
    printf '%s\t%s\n' "$name" "${clip##*/}" >>"$work/copies.tsv"
  done
done
if [ "${CORVALEN_CARD_END:-format}" = delete ]; then
  mdel -i "$image" '::/DCIM/*'
  ending="their files deleted"
else
  # The quick format of a camera: new, empty FAT and root folder; data untouched.
  mkfs.vfat -F 32 -n CARD "$image" >/dev/null
  ending="formatted over"
fi
mkdir -p "$image.clips"
cp -p "$work"/clip* "$work/copies.tsv" "$image.clips/"
echo "$image: ${size_mib} MiB, $n videos written, then $ending"
