#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Seeds for fuzz_media_check: small recordings and pictures made by ffmpeg,
# and the walker fuzzers' corpora (fuzz/corpus/walker_*/) when there are any.
#
#   fuzz/media-seeds.sh DIR
#   build/fuzz/bin/fuzz_media_check -max_total_time=120 -timeout=10 -rss_limit_mb=4096 DIR
set -euo pipefail
dir=${1:?usage: media-seeds.sh DIR}
mkdir -p "$dir"
here=$(cd "$(dirname "$0")" && pwd)
make() { # NAME ffmpeg-arguments...
  local name=$1
  shift
  [ -s "$dir/$name" ] || ffmpeg -nostdin -loglevel error -y "$@" "$dir/$name" || echo "could not make $name" >&2
}
v="-f lavfi -i testsrc=size=64x48:rate=10 -t 0.5"
a="-f lavfi -i sine=frequency=440:sample_rate=8000 -t 0.5"
make h264.mp4 $v -c:v libx264 -g 3 -pix_fmt yuv420p
make sound.mov $v $a -c:v mpeg4 -c:a aac
make mjpeg.avi $v $a -c:v mjpeg -c:a pcm_s16le
make mpeg2.ts $v -c:v mpeg2video
make mpeg2.mpg $v -c:v mpeg2video -f vob
make vp8.webm $v -c:v libvpx -b:v 100k
make mpeg4.mkv $v -c:v mpeg4
make wmv.asf $v -c:v wmv2 -f asf
make flv.flv $v -c:v flv1
make dv.dv -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 1 -c:v dvvideo -pix_fmt yuv420p -f dv
make photo.jpg -f lavfi -i testsrc=size=64x48 -frames:v 1
make photo.png -f lavfi -i testsrc=size=64x48 -frames:v 1
make photo.tif -f lavfi -i testsrc=size=32x24 -frames:v 1
if [ -d "$here/corpus" ]; then
  for corpus in "$here"/corpus/walker_*/ "$here"/corpus/fuzz_walker_*/; do
    [ -d "$corpus" ] && find "$corpus" -maxdepth 1 -type f -size -256k -exec cp -n {} "$dir/" \;
  done
fi
ls "$dir" | wc -l
