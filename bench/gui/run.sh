#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Compares a recovery run in the wizard window with the same run in
# corvalen-cli, on a disk image made here, and reports the window's event
# latency during the run.
#
#   bench/gui/run.sh BUILD_DIR [IMAGE_MIB] [ROUNDS]
#
# BUILD_DIR must hold bin/corvalen-cli and bin/window_run_bench
# (cmake --build BUILD_DIR --target corvalen-cli window_run_bench).
# The run in the window is timed from the click on Start to the end of the
# run; corvalen-cli is timed as a whole program, start-up included. The
# window's whole program time (start-up, drive list, window) is shown too.
# The image is random data with three AVI starts in its last 64 MiB, so most
# of the run is pure scanning: the case where any per-sector cost of the
# window would show most.
set -euo pipefail
build=$(cd "${1:?usage: run.sh BUILD_DIR [IMAGE_MIB] [ROUNDS]}" && pwd)
mib=${2:-1024}
rounds=${3:-3}
work=$(mktemp -d "${TMPDIR:-/tmp}/corvalen-gui-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

image="$work/card.img"
head -c $((mib * 1024 * 1024)) /dev/urandom > "$image"
for at in 64 32 16; do
  printf 'RIFF\x00\x10\x00\x00AVI LIST' | dd of="$image" bs=1M seek=$((mib - at)) conv=notrunc status=none
done
sectors=$((mib * 2048))
echo "image: $mib MiB, $sectors sectors of 512 bytes; $rounds rounds each"

cli_times=() gui_times=() run_times=()
for round in $(seq "$rounds"); do
  rm -rf "$work/out"
  t0=$(date +%s.%N)
  "$build/bin/corvalen-cli" "$image" --out "$work/out" 2>/dev/null >/dev/null
  t1=$(date +%s.%N)
  cli_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
  rm -rf "$work/out"
  t0=$(date +%s.%N)
  "$build/bin/window_run_bench" "$image" "$work/out" | tee "$work/gui-$round.txt" | sed 's/^/  /'
  t1=$(date +%s.%N)
  gui_times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')")
  run_times+=("$(sed -n 's/^window run: \([0-9.]*\) s.*/\1/p' "$work/gui-$round.txt")")
  echo "round $round: corvalen-cli ${cli_times[-1]} s (whole program); window: run ${run_times[-1]} s, whole program ${gui_times[-1]} s"
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
least() { printf '%s\n' "$@" | sort -n | head -1; }
cli=$(median "${cli_times[@]}")
gui=$(median "${gui_times[@]}")
run=$(median "${run_times[@]}")
ratio() { awk -v g="$1" -v c="$2" 'BEGIN { printf "%.3f", g / c }'; }
echo "median: corvalen-cli $cli s; window run $run s (ratio $(ratio "$run" "$cli")), window whole program $gui s (ratio $(ratio "$gui" "$cli"))"
echo "fastest: corvalen-cli $(least "${cli_times[@]}") s; window run $(least "${run_times[@]}") s (ratio $(ratio "$(least "${run_times[@]}")" "$(least "${cli_times[@]}")"))"
