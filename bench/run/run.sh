#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Whole-run benchmark: corvalen-cli carving a formatted card image (without
# the decode check) against plain `cp IMAGE DEST` of the same image, both
# warm-cache, both writing to the same file system. Prints the wall-time
# ratio, corvalen-cli's peak memory in a run with the decode check, the
# verdicts of its run report, the bytes it wrote against the videos' total,
# how many videos came back identical to the clip they were copied from, and
# how many of them the check found decoding whole. Fails when the ratio is
# above 1.3, the memory at or above 32 MiB, the image changed, or a video did
# not come back identical or does not decode whole. bench/run/paired.py
# times the scan with the check beside it.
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
export XDG_CACHE_HOME="$work/cache"     # nor the user's thumbnails
cat "$image" >/dev/null                 # warm cache

hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/result.json" \
  --prepare "rm -rf '$work/out' '$work/copy.img'" \
  -n cp "cp '$image' '$work/copy.img'" \
  -n corvalen-cli "'$cli' '$image' --out '$work/out' --quiet --no-check"

rm -rf "$work/out" "$work/out-check"
/usr/bin/time -f '%M' -o "$work/maxrss" "$cli" "$image" --out "$work/out" --quiet --no-check >"$work/log.txt"
# Once more with the decode check (on by default), for the figures it puts
# into the report (its helper's memory is its own: one process per file).
"$cli" "$image" --out "$work/out-check" --quiet >"$work/log-check.txt"
sum_after=$(sha256sum "$image" | cut -d' ' -f1)

status=0
python3 - "$work/result.json" "$(cat "$work/maxrss")" "$work/out" "$image.clips" "$sum_before" "$sum_after" \
  "$work/out-check" <<'PY' || status=$?
import hashlib, json, os, sys
result, maxrss, out, clips, before, after, out_check = sys.argv[1:8]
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
# sectors, bytes, verdict, damaged_at, note, flags, pieces, frames,
# decode_errors, duration, ...
rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(out, "Corvalen report.tsv"))][1:]
files = [r for r in rows if r and r[0] == "file"]
verdicts = {}
for r in files:
    verdicts[r[6]] = verdicts.get(r[6], 0) + 1
written = sum(os.path.getsize(os.path.join(out, r[1])) for r in files if os.path.exists(os.path.join(out, r[1])))
identical = sum(1 for r in files if os.path.exists(os.path.join(out, r[1])) and digest(os.path.join(out, r[1])) in clip_hash)
# The decode check's columns, frames and decode_errors (12 and 13 of a
# row), in the report of the run with the check.
checked_rows = [line.rstrip("\n").split("\t") for line in open(os.path.join(out_check, "Corvalen report.tsv"))][1:]
checked = [r for r in checked_rows if r and r[0] == "file" and len(r) > 12 and r[11] != ""]
whole_decoding = [r for r in checked if int(r[11]) > 0 and r[12] == "0"]
identical_decoding = sum(1 for r in whole_decoding if digest(os.path.join(out_check, r[1])) in clip_hash)

print(f"medians: cp {cp:.3f} s, corvalen-cli {cli:.3f} s, ratio {ratio:.2f} (target <= 1.30)")
print(f"corvalen-cli peak memory {rss_mib:.1f} MiB (target < 32)")
print(f"{len(copies)} videos on the card, {len(files)} files recovered ("
      + ", ".join(f"{n} {v}" for v, n in sorted(verdicts.items())) + f"), {identical} identical to their original")
print(f"bytes written by corvalen-cli {written}, originals' total {original_bytes} ({written - original_bytes:+d})")
print(f"decode check: {len(checked)} files checked, {len(whole_decoding)} decode whole "
      f"({identical_decoding} of the {identical} identical videos)")
print("image unchanged" if before == after else "IMAGE CHANGED")
ok = ratio <= 1.3 and rss_mib < 32 and before == after and identical == len(copies) and identical_decoding == identical
sys.exit(0 if ok else 1)
PY
rm -rf "$work/out" "$work/out-check" "$work/copy.img"
exit $status
