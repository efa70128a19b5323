#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Acceptance of original names on the bench card: the card formatted over
# (make-card-image.sh) and the same card with its videos deleted
# (CORVALEN_CARD_END=delete), each recovered by corvalen-cli --original-names.
# Every video written must come back byte-identical under its original name
# (a deleted short name with "_" for its lost first character; a long name
# whole) with its original modification time, in the report and on the file.
# Prints the counts; fails when a video does not.
#
#   bench/run/names.py [BUILD_DIR] [SIZE_MIB]   (defaults: build/default, 1024)
import csv, datetime, filecmp, os, re, shutil, subprocess, sys

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "default")
size = sys.argv[2] if len(sys.argv) > 2 else "1024"
work = os.environ.get("CORVALEN_BENCH_DIR", os.path.join(root, "build", "bench-run"))
cli = os.path.join(build, "bin", "corvalen-cli")
os.makedirs(work, exist_ok=True)
env = dict(os.environ, TZ="UTC", XDG_CONFIG_HOME=os.path.join(work, "config"))

def short_name(name):
    """Whether a FAT short entry with its case bits holds the name (no long name)."""
    base, _, ext = name.rpartition(".")
    ok = lambda part, n: 0 < len(part) <= n and re.fullmatch(r"[A-Za-z0-9_$~!#%&'(){}^@`-]+", part) and \
        (part == part.upper() or part == part.lower())
    return bool(ok(base, 8) and (ok(ext, 3)))

failed = 0
for ending in ("format", "delete"):
    image = os.path.join(work, f"card-{size}.img" if ending == "format" else f"card-{size}-deleted.img")
    if not (os.path.exists(image) and os.path.exists(image + ".clips/copies.tsv")):
        subprocess.run([os.path.join(root, "bench", "run", "make-card-image.sh"), image, size], check=True,
                       env=dict(env, CORVALEN_CARD_END=ending))
    out = os.path.join(work, "names-out")
    shutil.rmtree(out, ignore_errors=True)
    subprocess.run([cli, image, "--out", out, "--quiet", "--original-names"], check=True, env=env,
                   stdout=subprocess.DEVNULL)
    with open(os.path.join(out, "Corvalen report.tsv"), newline="") as f:
        rows = [r for r in csv.DictReader(f, delimiter="\t") if r["kind"] == "file"]
    clips = os.path.join(image + ".clips")
    copies = [l.rstrip("\n").split("\t") for l in open(os.path.join(clips, "copies.tsv")) if l.strip()]
    good, problems = 0, []
    for name, clip in copies:
        expected = name if ending == "format" or not short_name(name) else "_" + name[1:]
        found = [r for r in rows if r["original_path"].endswith("/" + expected)]
        if len(found) != 1:
            problems.append(f"{name}: {len(found)} rows with the name {expected}")
            continue
        r = found[0]
        when = datetime.datetime.fromtimestamp(os.stat(os.path.join(clips, clip)).st_mtime, datetime.timezone.utc)
        time = when.strftime("%Y-%m-%dT%H:%M:%S")
        path = os.path.join(out, r["name"])
        if r["name"] != r["original_path"] or r["original_time"] != time or \
                int(os.stat(path).st_mtime) != int(when.timestamp()) or not filecmp.cmp(path, os.path.join(clips, clip), False):
            problems.append(f"{name}: {r['name']} {r['verdict']} {r['original_time']} (expected {expected}, {time})")
            continue
        good += 1
    print(f"{os.path.basename(image)} ({'formatted over' if ending == 'format' else 'videos deleted'}): "
          f"{good} of {len(copies)} videos under their original names and times, byte-identical")
    for p in problems:
        print("  " + p)
    failed += len(problems)
sys.exit(1 if failed else 0)
