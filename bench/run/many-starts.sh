#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Peak memory of a run on a medium with a file start in every sector: a
# 128 MiB image (262,144 sectors) whose every sector begins with the one
# format's signature, so the run writes 262,144 one-sector files and its
# result holds as many rows. Prints the peak resident size and the seconds
# taken; fails when the peak is at or above 32 MiB or the report misses rows.
#
#   bench/run/many-starts.sh [BUILD_DIR] [SIZE_MIB]   (defaults: build/default, 128)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/default}
size_mib=${2:-128}
cli="$build/bin/corvalen-cli"
[ -x "$cli" ] || { echo "no $cli: build the corvalen-cli target first" >&2; exit 2; }
work=${CORVALEN_BENCH_DIR:-$root/build/bench-run}/many-starts
rm -rf "$work" && mkdir -p "$work"
python3 - "$work/starts.img" "$size_mib" <<'PY'
import sys
path, mib = sys.argv[1], int(sys.argv[2])
sector = b"SX" + bytes(range(256)) * 2
sector = sector[:512]
with open(path, "wb") as f:
    for _ in range(mib * 2048):
        f.write(sector)
PY
cat > "$work/starts.ini" <<'INI'
[options]
formats_list="Every sector"
[Every sector]
Category=Test
Order=1
FileExtension=bin
TypeDescription=A start in every sector
FilePrefix=s
Search=1
ScanBytes=0=#$53,1=#$58
INI
export XDG_CONFIG_HOME="$work/config"
start=$(date +%s.%N)
/usr/bin/time -f '%M' -o "$work/maxrss" "$cli" "$work/starts.img" --out "$work/out" --catalogue "$work/starts.ini" --quiet >/dev/null
end=$(date +%s.%N)
rss_kib=$(cat "$work/maxrss")
rows=$(($(wc -l < "$work/out/Corvalen report.tsv") - 1))
sectors=$((size_mib * 2048))
echo "starts: $sectors, report rows: $rows, peak memory $((rss_kib / 1024)) MiB, $(python3 -c "print(round($end - $start, 1))") s"
status=0
[ "$rows" -ge "$sectors" ] || { echo "the report lacks rows" >&2; status=1; }
[ "$rss_kib" -lt $((32 * 1024)) ] || { echo "peak memory at or above 32 MiB" >&2; status=1; }
rm -rf "$work/out"
exit $status
