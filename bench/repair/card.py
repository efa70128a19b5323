#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# What the repair pass costs a whole run. Two FAT32 card images, formatted
# over after the recordings were written (ffmpeg makes them at bench time,
# 640x480, 25 pictures per second, SECONDS long: H.264+AAC MP4, H.264+PCM MOV,
# MJPEG+PCM MOV, H.263+AAC 3GP, MJPEG+PCM AVI, H.264+AAC MKV):
#   cut:     each kind's healthy sibling, then the same recording cut where
#            its index begins (MKV: inside a cluster);
#   healthy: the same siblings and the uncut recordings: nothing to repair.
# On each card corvalen-cli runs the linear pass alone (--no-second-look
# --no-check --no-repair) and the linear pass with the repair (--no-second-look
# --no-check --repair), one
# after the other in alternating order, PAIRS times. Prints the medians, the
# median paired difference (the repair's time) and the median paired ratio
# with its quartiles.
#
#   bench/repair/card.py [BUILD_DIR] [PAIRS] [SECONDS]   (defaults: build/default, 10, 30)
# The images stay in $CORVALEN_BENCH_DIR (default build/bench-repair) for the next run.
#
# Measured 2026-12-16 (bench/repair/card.py build/default 30 20; 2 shared cores,
# the 336 MB images in the page cache, so the scan is far quicker than from a
# card; the decode check off on both sides):
#   cut card (6 cut recordings, ~53 MB of them): scan 0.153 s, scan + repair
#     0.209 s; the repair +0.052 s (quartiles +0.043 to +0.060), ratio 1.340
#   healthy card: scan 0.167 s, scan + repair 0.163 s; paired difference
#     -0.003 s (quartiles -0.013 to +0.002), ratio 0.982 (0.925 to 1.012):
#     nothing measurable
import os, shutil, statistics, subprocess, sys, time

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "default")
pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 10
seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 30
work = os.environ.get("CORVALEN_BENCH_DIR", os.path.join(root, "build", "bench-repair"))
cli = os.path.join(build, "bin", "corvalen-cli")
if not os.access(cli, os.X_OK):
    sys.exit(f"needs {cli}")
for tool in ("ffmpeg", "mkfs.vfat", "mcopy"):
    if not shutil.which(tool):
        sys.exit(f"needs {tool} (scripts/install-deps.sh)")
os.makedirs(work, exist_ok=True)

PICTURE = "-f lavfi -i {src}=size=640x480:rate=25:duration={d}"
TONE = "-f lavfi -i sine=frequency={f}:sample_rate={r}:duration={d}"
KINDS = [  # name, encoding arguments, audio rate, index to cut before
    ("h264-aac.mp4", "-pix_fmt yuv420p -c:v libx264 -preset veryfast -b:v 4M -c:a aac", 44100, b"moov"),
    ("h264-pcm.mov", "-pix_fmt yuv420p -c:v libx264 -preset veryfast -b:v 4M -c:a pcm_s16le", 16000, b"moov"),
    ("mjpeg-pcm.mov", "-c:v mjpeg -q:v 4 -c:a pcm_s16le", 16000, b"moov"),
    ("h263-aac.3gp", "-s 352x288 -c:v h263 -b:v 1M -c:a aac -ac 1 -ar 8000", 8000, b"moov"),
    ("mjpeg-pcm.avi", "-c:v mjpeg -q:v 4 -c:a pcm_s16le", 16000, b"idx1"),
    ("h264-aac.mkv", "-pix_fmt yuv420p -c:v libx264 -preset veryfast -b:v 4M -c:a aac", 44100, None),
]


def make(name, args, rate, sibling):
    path = os.path.join(work, ("sibling-" if sibling else "full-") + f"{seconds}-" + name)
    if not os.path.exists(path):
        d = seconds - 5 if sibling else seconds
        src, f = ("testsrc", 1000) if sibling else ("testsrc2", 440)
        line = (f"ffmpeg -nostdin -hide_banner -loglevel error -y {PICTURE.format(src=src, d=d)} "
                f"{TONE.format(f=f, r=rate, d=d)} {args} '{path}.part.{name.rsplit('.', 1)[1]}'")
        subprocess.run(line, shell=True, check=True)
        os.rename(f"{path}.part.{name.rsplit('.', 1)[1]}", path)
    return path


def top_box(data, kind):
    at = 0
    while at + 8 <= len(data):
        size = int.from_bytes(data[at:at + 4], "big")
        if size == 1:
            size = int.from_bytes(data[at + 8:at + 16], "big")
        if data[at + 4:at + 8] == kind:
            return at
        if size < 8:
            break
        at += size
    return None


def cut(data, index):
    if index == b"moov":
        return data[:top_box(data, b"moov")]
    if index == b"idx1":
        return data[:data.rfind(b"idx1")]
    return data[:len(data) * 2 // 3]


def card(name, files):
    image = os.path.join(work, f"{name}-{seconds}.img")
    if os.path.exists(image):
        return image
    # FAT32 with 4 KiB clusters needs at least 65525 of them: 320 MiB at least.
    size = max(320 << 20, sum(len(b) for _, b in files) * 3 // 2 + (16 << 20))
    with open(image + ".part", "wb") as f:
        f.truncate(size)
    mkfs = ["mkfs.vfat", "-F", "32", "-s", "8", "-n", "CARD", image + ".part"]
    subprocess.run(mkfs, check=True, stdout=subprocess.DEVNULL)
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    for n, (ext, data) in enumerate(files, 1):
        part = os.path.join(work, f"R{n:03d}.{ext}")
        with open(part, "wb") as f:
            f.write(data)
        subprocess.run(["mcopy", "-i", image + ".part", part, f"::/R{n:03d}.{ext}"], check=True, env=env)
        os.remove(part)
    subprocess.run(mkfs, check=True, stdout=subprocess.DEVNULL)  # formatted over
    os.rename(image + ".part", image)
    return image


siblings, fulls, cuts = [], [], []
for name, args, rate, index in KINDS:
    ext = name.rsplit(".", 1)[1]
    sibling = open(make(name, args, rate, True), "rb").read()
    full = open(make(name, args, rate, False), "rb").read()
    siblings.append((ext, sibling))
    fulls.append((ext, full))
    cuts.append((ext, cut(full, index)))
cards = {
    "cut": card("cut", [f for pair in zip(siblings, cuts) for f in pair]),
    "healthy": card("healthy", [f for pair in zip(siblings, fulls) for f in pair]),
}

out = os.path.join(work, "out")
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))


def timed(image, repair):
    shutil.rmtree(out, ignore_errors=True)
    command = [cli, image, "--out", out, "--quiet", "--all-formats", "--no-second-look", "--no-check",
               "--repair" if repair else "--no-repair"]
    start = time.perf_counter()
    done = subprocess.run(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, check=True)
    elapsed = time.perf_counter() - start
    return elapsed, [line for line in done.stdout.splitlines() if line.startswith("Repaired ")]


for name, image in cards.items():
    timed(image, False)  # warm caches
    _, said = timed(image, True)
    times = {False: [], True: []}
    for i in range(pairs):
        for repair in ((False, True) if i % 2 == 0 else (True, False)):
            times[repair].append(timed(image, repair)[0])
    shutil.rmtree(out, ignore_errors=True)
    size = os.path.getsize(image) / 1e6
    print(f"card '{name}' ({size:.0f} MB): {said[0] if said else 'nothing to repair'}")
    print(f"  linear pass alone     median {statistics.median(times[False]):.3f} s")
    print(f"  linear pass + repair  median {statistics.median(times[True]):.3f} s")
    d = sorted(b - a for a, b in zip(times[False], times[True]))
    r = sorted(b / a for a, b in zip(times[False], times[True]))
    print(f"  repair: median paired difference {statistics.median(d):+.3f} s "
          f"(quartiles {d[len(d) // 4]:+.3f} to {d[3 * len(d) // 4]:+.3f}); "
          f"ratio {statistics.median(r):.3f} (quartiles {r[len(r) // 4]:.3f} to {r[3 * len(r) // 4]:.3f})")
