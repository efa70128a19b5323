#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# compare-with-linux.sh LINUX_CLI WINDOWS_CLI WINE64
#
# One disk image, scanned by the Linux corvalen-cli and by corvalen-cli.exe
# under Wine with every format of the delivered catalogue: the recovered
# files and the run report must be the same bytes. The image holds real
# recordings and pictures made by ffmpeg, laid end to end on sector
# boundaries with random bytes between them. Exit 77 (skipped) when the Linux
# program or ffmpeg is missing. Wine's settings come from $WINEPREFIX.
set -euo pipefail
linux_cli=$1 windows_cli=$2 wine=$3
if [ ! -x "$linux_cli" ]; then
  echo "skipped: no Linux corvalen-cli at $linux_cli (build the default preset first)"
  exit 77
fi
if ! command -v ffmpeg >/dev/null; then
  echo "skipped: ffmpeg is not installed"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

gen() { ffmpeg -loglevel error -nostdin -y "$@"; }
gen -f lavfi -i testsrc=duration=1:size=160x120:rate=10 -c:v mjpeg -q:v 5 clip.avi
gen -f lavfi -i testsrc=duration=1:size=160x120:rate=10 -f lavfi -i sine=duration=1 -c:v mpeg4 -c:a aac -shortest clip.mov
gen -f lavfi -i testsrc=duration=1:size=160x120:rate=10 -c:v mpeg4 clip.mkv
gen -f lavfi -i testsrc=size=160x120 -frames:v 1 still.jpg
gen -f lavfi -i testsrc=size=160x120 -frames:v 1 still.png

pad() { # random bytes up to the next 512-byte boundary, then $1 sectors more
  local size pad
  size=$(stat -c %s card.img)
  pad=$(( (512 - size % 512) % 512 + 512 * $1 ))
  head -c "$pad" /dev/urandom >> card.img
}
: > card.img
pad 5
for f in clip.avi still.jpg clip.mov still.png clip.mkv; do
  cat "$f" >> card.img
  pad 3
done

mkdir linux-config
XDG_CONFIG_HOME=$work/linux-config "$linux_cli" --all-formats --no-check --quiet card.img --out "$work/linux" > linux.log 2>&1 ||
  { cat linux.log; echo "the Linux program failed"; exit 1; }
windows_path() { echo "Z:${1//\//\\}"; }
"$wine" "$windows_cli" --all-formats --no-check --quiet "$(windows_path "$work/card.img")" --out "$(windows_path "$work/windows")" \
  > windows.log 2>&1 || { cat windows.log; echo "the Windows program failed"; exit 1; }

files=$(find linux -type f | wc -l)
# Every recording has a walker that finds its end: each comes back whole.
for pair in video1.avi:clip.avi photo2.jpg:still.jpg video3.mov:clip.mov photo4.png:still.png video5.mkv:clip.mkv; do
  cmp "linux/${pair%%:*}" "${pair#*:}" || { cat "linux/Corvalen report.tsv"; exit 1; }
done
if ! diff -r linux windows; then
  echo "--- Linux"; cat linux.log; echo "--- Windows"; cat windows.log
  exit 1
fi
echo "identical: $files files ($(du -sb linux | cut -f1) bytes), the report included"
