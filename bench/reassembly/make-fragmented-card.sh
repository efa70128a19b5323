#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds a fragmented card image for the reassembly benchmark: a FAT32 file
# system with 32 KiB clusters whose free space was cut into holes by files
# written and deleted, into which FILES recordings (ffmpeg: MP4 with the
# movie box last and first, Motion-JPEG MOV and AVI, Matroska, transport and
# program streams; each distinct) are copied, so that each lands in two to
# four pieces with other data between; then the card is formatted over.
#
#   make-fragmented-card.sh IMAGE [SIZE_MIB] [FILES]   (defaults: 4096 MiB, 20 files)
#
# The recordings are kept in IMAGE.clips/, with copies.tsv naming each file
# written (one "name<TAB>clip" line each), so that a run can tell which came
# back identical. Needs ffmpeg, dosfstools and mtools.
set -euo pipefail
image=${1:?usage: make-fragmented-card.sh IMAGE [SIZE_MIB] [FILES]}
size_mib=${2:-4096}
files=${3:-20}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }

# Distinct recordings: a picture source, a hue and a container for each.
sources=("testsrc2=size=1280x720:rate=25" "mandelbrot=size=1280x720:rate=25" "life=size=1280x720:rate=25:mold=10:ratio=0.1"
         "cellauto=size=1280x720:rate=25:rule=110" "smptehdbars=size=1280x720:rate=25")
kinds=(mp4 fast.mp4 mov avi mkv ts mpg)
for i in $(seq 1 "$files"); do
  src=${sources[$(( (i - 1) % ${#sources[@]} ))]}
  kind=${kinds[$(( (i - 1) % ${#kinds[@]} ))]}
  out="$work/clip$i.$kind"
  pic=(-f lavfi -i "$src" -f lavfi -i "sine=frequency=$((300 + 20 * i)):sample_rate=48000" -t 12)
  hue=(-vf "hue=h=$((i * 17))")
  case $kind in
    mp4) ff "${pic[@]}" "${hue[@]}" -c:v libx264 -preset veryfast -crf 20 -c:a aac "$out" ;;
    fast.mp4) ff "${pic[@]}" "${hue[@]}" -c:v libx264 -preset veryfast -crf 20 -c:a aac -movflags +faststart "$out" ;;
    mov) ff "${pic[@]}" "${hue[@]}" -c:v mjpeg -q:v 4 -c:a pcm_s16le "$out" ;;
    avi) ff "${pic[@]}" "${hue[@]}" -c:v mjpeg -q:v 4 -c:a pcm_s16le "$out" ;;
    mkv) ff "${pic[@]}" "${hue[@]}" -c:v libx264 -preset veryfast -crf 20 -c:a aac "$out" ;;
    ts) ff "${pic[@]}" "${hue[@]}" -c:v libx264 -preset veryfast -crf 20 -c:a aac -f mpegts "$out" ;;
    mpg) ff "${pic[@]}" "${hue[@]}" -c:v mpeg2video -q:v 3 -c:a mp2 -f dvd "$out" ;;
  esac
done

rm -rf "$image" "$image.clips"
truncate -s "${size_mib}M" "$image"
mkfs.vfat -F 32 -s 64 -n CARD "$image" >/dev/null
export MTOOLS_SKIP_CHECK=1
# Holes and kept files by turns: each recording's bytes are split over
# holes of 1/2, 1/3, 1/4 ... of its size, kept files of 1-16 MiB between.
: >"$work/copies.tsv"
hole=0
keep=0
declare -a holes=()
for i in $(seq 1 "$files"); do
  clip=$(ls "$work"/clip$i.*)
  size=$(stat -c %s "$clip")
  parts=$(( 2 + i % 3 ))
  for p in $(seq 1 "$parts"); do
    hole=$((hole + 1))
    head -c $(( size / parts + 65536 )) /dev/zero >"$work/h$hole.bin"
    mcopy -i "$image" "$work/h$hole.bin" "::/H$hole.BIN"
    holes+=("::/H$hole.BIN")
    rm "$work/h$hole.bin"
    keep=$((keep + 1))
    head -c $(( (keep % 16 + 1) * 1048576 )) /dev/urandom >"$work/k.bin"
    mcopy -i "$image" "$work/k.bin" "::/K$keep.BIN"
  done
done
mdel -i "$image" "${holes[@]}"
# The file system's hint where free clusters begin is forgotten, so that the
# recordings fill the holes from the first on.
python3 - "$image" <<'PY'
import sys
with open(sys.argv[1], "r+b") as f:
    boot = f.read(512)
    info = int.from_bytes(boot[48:50], "little")
    f.seek(info * 512 + 492)
    f.write(b"\xff\xff\xff\xff")
PY
for i in $(seq 1 "$files"); do
  clip=$(ls "$work"/clip$i.*)
  name="MVI_$(printf %04d "$i").${clip##*.}"
  mcopy -i "$image" "$clip" "::/$name"
  printf '%s\t%s\n' "$name" "${clip##*/}" >>"$work/copies.tsv"
done
# The quick format of a camera: new, empty FAT and root folder; data untouched.
mkfs.vfat -F 32 -s 64 -n CARD "$image" >/dev/null
mkdir -p "$image.clips"
cp "$work"/clip* "$work/copies.tsv" "$image.clips/"
echo "$image: ${size_mib} MiB, $files recordings in pieces, then formatted over"
