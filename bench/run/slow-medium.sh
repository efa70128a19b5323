#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The run on a slow medium: the bench card read through corvalen-faultfs
# (tests/fixtures/faultfs.cpp) at a card's speed, RATE bytes a second, with
# DELAY_MS more for every request. Times, in alternating rounds, `dd` of the
# same FUSE file, the linear pass alone (`corvalen-cli --no-second-look`),
# the same with the medium read on the run's own thread (`--read-inline`)
# and the whole run (the second look reads the card again only where it
# must), each without the decode check (its time is its own): medians and
# quartiles, and the linear passes over dd.
#
#   bench/run/slow-medium.sh [BUILD_DIR] [RATE] [RUNS] [OTHER_BUILD]
#       (defaults: build/default, 80000000, 5)
# OTHER_BUILD: that build's corvalen-cli --no-second-look is timed too (an
# earlier commit, e.g. the single-threaded run). Run bench/run/run.sh once
# first: it makes the card image. Needs FUSE (fusermount3).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/default}
rate=${2:-80000000}
runs=${3:-5}
other=${4:-}
cli="$build/bin/corvalen-cli"
faultfs="$build/bin/corvalen-faultfs"
work=${CORVALEN_BENCH_DIR:-$root/build/bench-run}
image="$work/card-1024.img"
[ -x "$cli" ] && [ -x "$faultfs" ] || { echo "build corvalen-cli and corvalen-faultfs first" >&2; exit 2; }
[ -f "$image" ] || { echo "no $image: run bench/run/run.sh first" >&2; exit 2; }

mnt=$(mktemp -d)
out="$work/slow-out"
"$faultfs" "$mnt" -f -s -o fsname=corvalen-faultfs --image="$image" &
fuse=$!
trap 'fusermount3 -u "$mnt" 2>/dev/null || true; wait $fuse 2>/dev/null || true; rmdir "$mnt"; rm -rf "$out"' EXIT
for _ in $(seq 100); do mountpoint -q "$mnt" && break; sleep 0.05; done
echo "rate $rate" > "$mnt/control"
[ -n "${DELAY_MS:-}" ] && echo "delay $DELAY_MS" > "$mnt/control"
export XDG_CONFIG_HOME="$work/config"

declare -A commands=(
  [dd]="dd if='$mnt/image' of=/dev/null bs=1M status=none"
  [scan]="'$cli' '$mnt/image' --out '$out' --quiet --no-check --no-second-look"
  [inline]="'$cli' '$mnt/image' --out '$out' --quiet --no-check --no-second-look --read-inline"
  [whole]="'$cli' '$mnt/image' --out '$out' --quiet --no-check"
)
order=(dd scan inline whole)
if [ -n "$other" ]; then
  commands[other]="'$other/bin/corvalen-cli' '$mnt/image' --out '$out' --quiet --no-check --no-second-look"
  order+=(other)
fi
times=$(mktemp)
for ((i = 0; i < runs; i++)); do
  names=("${order[@]}")
  ((i % 2)) && names=($(printf '%s\n' "${order[@]}" | tac))
  for name in "${names[@]}"; do
    rm -rf "$out"
    start=$(date +%s.%N)
    eval "${commands[$name]}" >/dev/null 2>&1 || true
    echo "$name $(echo "$(date +%s.%N) - $start" | bc)" >>"$times"
  done
done
python3 - "$times" "$rate" <<'PY'
import statistics, sys
rows = [l.split() for l in open(sys.argv[1])]
t = {}
for name, s in rows:
    t.setdefault(name, []).append(float(s))
def q(v):
    v = sorted(v)
    return v[len(v) // 4], v[3 * len(v) // 4]
print(f"medium: the bench card through corvalen-faultfs at {int(sys.argv[2]) / 1e6:.0f} MB/s")
for name, v in t.items():
    a, b = q(v)
    print(f"{name:6s} median {statistics.median(v):7.2f} s, quartiles {a:.2f} to {b:.2f} ({len(v)} runs)")
for name in ("scan", "inline"):
    r = sorted(s / d for s, d in zip(t[name], t["dd"]))
    print(f"{name:6s} / dd: median {statistics.median(r):.3f}, quartiles {r[len(r) // 4]:.3f} to {r[3 * len(r) // 4]:.3f}")
print(f"later passes (whole - scan): median {statistics.median(t['whole']) - statistics.median(t['scan']):.2f} s")
PY
rm -f "$times"
