#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Whole-run benchmark: corvalen-cli carving a formatted card image against
# plain `cp IMAGE DEST` of the same image, both warm-cache, both writing to
# the same file system. Prints the wall-time ratio, corvalen-cli's peak
# memory, the verdicts of its run report, the bytes it wrote against the
# videos' total, and how many videos came back identical to the clip they
# were copied from. Fails when the ratio is above 1.3, the memory at or above
# 32 MiB, the image changed, or a video did not come back identical.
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
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)" >&2; exit 2; }
# An image from before the clips were kept beside it is made again.
[ -f "$image" ] && [ -f "$image.clips/copies.tsv" ] || "$here/make-card-image.sh" "$image" "$size_mib"
sum_before=$(sha256sum "$image" | cut -d' ' -f1)

export XDG_CONFIG_HOME="$work/config"   # the benchmark never touches the user's settings
cat "$image" >/dev/null                 # warm cache

hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/result.json" \
  --prepare "rm -rf '$work/out' '$work/copy.img'" \
  -n cp "cp '$image' '$work/copy.img'" \
  -n corvalen-cli "'$cli' '$image' --out '$work/out' --quiet"

rm -rf "$work/out"
/usr/bin/time -f '%M' -o "$work/maxrss" "$cli" "$image" --out "$work/out" --quiet >"$work/log.txt"
sum_after=$(sha256sum "$image" | cut -d' ' -f1)

status=0
python3 - "$work/result.json" "$(cat "$work/maxrss")" "$work/out" "$image.clips" "$sum_before" "$sum_after" <<'PY' || status=$?
import hashlib, json, os, sys
result, maxrss, out, clips, before, after = sys.argv[1:7]
results = {r["command"]: r for r in json.load(open(result))["results"]}
cp, cli = results["cp"]["median"], results["corvalen-cli"]["median"]
rss_mib = int(maxrss) / 1024
ratio = cli / cp

def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()

# The videos written to the card, and the clip each is a copy of.
copies = [line.rstrip("\n").split("\t") for line in open(os.path.join(clips, "copies.tsv")) if line.strip()]
clip_size = {c: os.path.getsize(os.path.join(clips, c)) for c in {clip for _, clip in copies}}
clip_hash = {digest(os.path.join(clips, c)): c for c in clip_size}
original_bytes = sum(clip_size[clip] for _, clip in copies)

# The run report: one header line, then kind, name, format, first_sector,
# sectors, bytes, verdict, damaged_at, note.
rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(out, "Corvalen report.tsv"))][1:]
files = [r for r in rows if r and r[0] == "file"]
verdicts = {}
for r in files:
    verdicts[r[6]] = verdicts.get(r[6], 0) + 1
written = sum(os.path.getsize(os.path.join(out, r[1])) for r in files if os.path.exists(os.path.join(out, r[1])))
identical = sum(1 for r in files if os.path.exists(os.path.join(out, r[1])) and digest(os.path.join(out, r[1])) in clip_hash)

print(f"medians: cp {cp:.3f} s, corvalen-cli {cli:.3f} s, ratio {ratio:.2f} (target <= 1.30)")
print(f"corvalen-cli peak memory {rss_mib:.1f} MiB (target < 32)")
print(f"{len(copies)} videos on the card, {len(files)} files recovered ("
      + ", ".join(f"{n} {v}" for v, n in sorted(verdicts.items())) + f"), {identical} identical to their original")
print(f"bytes written by corvalen-cli {written}, originals' total {original_bytes} ({written - original_bytes:+d})")
print("image unchanged" if before == after else "IMAGE CHANGED")
ok = ratio <= 1.3 and rss_mib < 32 and before == after and identical == len(copies)
sys.exit(0 if ok else 1)
PY
rm -rf "$work/out" "$work/copy.img"
exit $status
