#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The reassembly pass's cost against the linear pass: corvalen-cli on a card
# image, decode check off (it decodes every file, rebuilt ones too: its cost
# is its own), timed (warm cache, median of RUNS) three ways: the scan alone
# (--no-second-look), the scan and the second look without reassembly (the
# setting RecoveryReassemblyGap 0), and the whole run. The pass's time is
# the difference of the last two; it is quoted as a ratio to the scan alone,
# with the whole run's peak memory, and the rebuilt files are compared with
# the recordings they were copied from.
#
#   bench/reassembly/run.sh [BUILD_DIR] [IMAGE]
#     IMAGE: default build/bench-reassembly/card-4096.img, made by
#     make-fragmented-card.sh when missing; the bench card of bench/run
#     (build/bench-run/card-1024.img) works as well.
# Needs hyperfine (and, to make the image, ffmpeg, dosfstools and mtools).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/default}
cli="$build/bin/corvalen-cli"
[ -x "$cli" ] || { echo "no $cli: build the corvalen-cli target first" >&2; exit 2; }
work=${CORVALEN_BENCH_DIR:-$root/build/bench-reassembly}
image=${2:-$work/card-4096.img}
mkdir -p "$work"
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)" >&2; exit 2; }
[ -f "$image" ] && [ -f "$image.clips/copies.tsv" ] || "$here/make-fragmented-card.sh" "$image"

# Two settings folders: the default reach, and a reach of 0 (no reassembly).
mkdir -p "$work/on/Corvalen" "$work/off/Corvalen"
printf 'Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Tarnwick\\Corvalen\\Recovery]\n"RecoveryReassemblyGap"=dword:00000000\n' \
  >"$work/off/Corvalen/Registry.reg"
cat "$image" >/dev/null # warm cache

hyperfine --warmup 1 --runs "${RUNS:-5}" --export-json "$work/result.json" \
  --prepare "rm -rf '$work/out'" \
  -n scan "XDG_CONFIG_HOME='$work/on' '$cli' '$image' --out '$work/out' --quiet --no-check --no-second-look" \
  -n "second look" "XDG_CONFIG_HOME='$work/off' '$cli' '$image' --out '$work/out' --quiet --no-check" \
  -n whole "XDG_CONFIG_HOME='$work/on' '$cli' '$image' --out '$work/out' --quiet --no-check"

rm -rf "$work/out"
XDG_CONFIG_HOME="$work/on" /usr/bin/time -f '%M' -o "$work/maxrss" "$cli" "$image" --out "$work/out" --quiet --no-check >"$work/log.txt"
rm -rf "$work/out-off"
XDG_CONFIG_HOME="$work/off" /usr/bin/time -f '%M' -o "$work/maxrss-off" "$cli" "$image" --out "$work/out-off" --quiet --no-check >/dev/null

python3 - "$work/result.json" "$(cat "$work/maxrss")" "$(cat "$work/maxrss-off")" "$work/out" "$image.clips" "$work/log.txt" <<'PY'
import hashlib, json, os, sys
result, rss, rss_off, out, clips, log = sys.argv[1:7]
times = {r["command"]: r["median"] for r in json.load(open(result))["results"]}
scan, look, whole = times["scan"], times["second look"], times["whole"]
def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()
copies = [l.rstrip("\n").split("\t") for l in open(os.path.join(clips, "copies.tsv")) if l.strip()]
clip_hash = {digest(os.path.join(clips, c)): c for c in {c for _, c in copies}}
rows = [l.rstrip("\n").split("\t") for l in open(os.path.join(out, "Corvalen report.tsv"))][1:]
files = [r for r in rows if r and r[0] == "file"]
rebuilt = [r for r in files if r[6] == "rebuilt"]
exact = {clip_hash[d] for r in files if r[6] in ("rebuilt", "complete")
         for d in [digest(os.path.join(out, r[1]))] if d in clip_hash}
wrong = [r[1] for r in rebuilt if digest(os.path.join(out, r[1])) not in clip_hash]
print(f"medians: scan alone {scan:.3f} s, with the second look {look:.3f} s, whole run {whole:.3f} s")
print(f"reassembly pass {whole - look:.3f} s = {(whole - look) / scan:.2f} x the scan alone "
      f"(second look {look - scan:.3f} s = {(look - scan) / scan:.2f} x)")
print(f"peak memory: whole run {int(rss) / 1024:.1f} MiB, without reassembly {int(rss_off) / 1024:.1f} MiB")
print(f"{len(copies)} recordings on the card; {len(rebuilt)} files rebuilt, "
      f"{len(exact)} recordings back byte for byte, {len(wrong)} rebuilt files that are no recording {wrong}")
for line in open(log):
    if "rebuilt whole" in line or "Looking for the other pieces" in line:
        print("log:", line.strip())
sys.exit(1 if wrong else 0)
PY
