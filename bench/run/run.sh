#!/usr/bin/env bash
# Whole-run benchmark: corvalen-cli carving a formatted card image against
# plain `cp IMAGE DEST` of the same image, both warm-cache, both writing to
# the same file system. Prints the wall-time ratio and corvalen-cli's peak
# memory, and fails when the ratio is above 1.3 or the memory at or above
# 32 MiB.
#
#   bench/run/run.sh [BUILD_DIR] [SIZE_MIB]   (defaults: build/default, 1024)
# Needs hyperfine, ffmpeg, dosfstools and mtools.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/default}
size_mib=${2:-1024}
cli="$build/bin/corvalen-cli"
[ -x "$cli" ] || { echo "no $cli: build the corvalen-cli target first" >&2; exit 2; }

work=${CORVALEN_BENCH_DIR:-$root/build/bench-run}
mkdir -p "$work"
image="$work/card-${size_mib}.img"
[ -f "$image" ] || "$here/make-card-image.sh" "$image" "$size_mib"
sum_before=$(sha256sum "$image" | cut -d' ' -f1)

export XDG_CONFIG_HOME="$work/config"   # the benchmark never touches the user's settings
cat "$image" >/dev/null                 # warm cache

hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/result.json" \
  --prepare "rm -rf '$work/out' '$work/copy.img'" \
  -n cp "cp '$image' '$work/copy.img'" \
  -n corvalen-cli "'$cli' '$image' --out '$work/out' --quiet"

rm -rf "$work/out"
/usr/bin/time -f '%M' -o "$work/maxrss" "$cli" "$image" --out "$work/out" --quiet >"$work/log.txt"
files=$(ls "$work/out" | wc -l)
rm -rf "$work/out" "$work/copy.img"
sum_after=$(sha256sum "$image" | cut -d' ' -f1)

python3 - "$work/result.json" "$(cat "$work/maxrss")" "$files" "$sum_before" "$sum_after" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
cp, cli = results["cp"]["median"], results["corvalen-cli"]["median"]
rss_mib = int(sys.argv[2]) / 1024
ratio = cli / cp
print(f"medians: cp {cp:.3f} s, corvalen-cli {cli:.3f} s, ratio {ratio:.2f} (target <= 1.30)")
print(f"corvalen-cli peak memory {rss_mib:.1f} MiB (target < 32), {sys.argv[3]} files recovered")
print("image unchanged" if sys.argv[4] == sys.argv[5] else "IMAGE CHANGED")
sys.exit(0 if ratio <= 1.3 and rss_mib < 32 and sys.argv[4] == sys.argv[5] else 1)
PY
