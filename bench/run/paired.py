#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Paired whole-run timing: cp and corvalen-cli (with the catalogue's walkers,
# the same with the medium read on the run's own thread (--read-inline), the
# scan alone without the second look at unassigned data, and with a copy of
# the catalogue without Structure keys) run one after the
# other, in alternating order, N times; the ratio of each pair is taken, so a
# machine whose speed drifts during the measurement does not bias it. Prints
# the medians with their quartiles and range, each command's peak memory,
# and the median paired ratio with its quartiles. With OTHER_BUILD, that build's corvalen-cli (an earlier commit,
# say the single-threaded run) is timed in the same rounds.
#
#   bench/run/paired.py [BUILD_DIR] [PAIRS] [OTHER_BUILD]   (defaults: build/default, 30)
# Run bench/run/run.sh once first: it makes the card image and its settings.
# CORVALEN_BENCH_DIR moves the image and the outputs (e.g. to /dev/shm, to
# see the run without the disk).
import os, shutil, statistics, subprocess, sys, time

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "default")
pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
other = sys.argv[3] if len(sys.argv) > 3 else None
work = os.environ.get("CORVALEN_BENCH_DIR", os.path.join(root, "build", "bench-run"))
image = os.path.join(work, "card-1024.img")
cli = os.path.join(build, "bin", "corvalen-cli")
out, copy = os.path.join(work, "out"), os.path.join(work, "copy.img")
if not os.path.exists(image) or not os.access(cli, os.X_OK):
    sys.exit(f"needs {image} (run bench/run/run.sh first) and {cli}")
plain = os.path.join(work, "no-structure.ini")
with open(os.path.join(build, "bin", "Corvalen.ini")) as f, open(plain, "w") as g:
    g.writelines(line for line in f if not line.startswith("Structure="))
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))
commands = {
    "cp": ["cp", image, copy],
    "corvalen-cli": [cli, image, "--out", out, "--quiet"],
    "read inline": [cli, image, "--out", out, "--quiet", "--read-inline"],
    "scan only": [cli, image, "--out", out, "--quiet", "--no-second-look"],
    "without walkers": [cli, image, "--out", out, "--quiet", "--catalogue", plain],
}
if other:
    commands["other build"] = [os.path.join(other, "bin", "corvalen-cli"), image, "--out", out, "--quiet"]

def clean():
    shutil.rmtree(out, ignore_errors=True)
    if os.path.exists(copy):
        os.remove(copy)

def timed(command):
    clean()
    start = time.perf_counter()
    subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start

# Each command's peak resident memory, measured apart by /usr/bin/time (a
# forked Python's own pages would count in the child's maximum otherwise).
def peak(command):
    clean()
    r = subprocess.run(["/usr/bin/time", "-f", "%M", *command], check=True, env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    return int(r.stderr.strip().splitlines()[-1]) / 1024

for command in commands.values():  # warm caches
    timed(command)
times = {name: [] for name in commands}
for i in range(pairs):
    for name in (list(commands) if i % 2 == 0 else list(reversed(commands))):
        times[name].append(timed(commands[name]))
peaks = {name: peak(command) for name, command in commands.items()} if os.access("/usr/bin/time", os.X_OK) else {}
clean()
def quartiles(values):
    v = sorted(values)
    return v[len(v) // 4], v[3 * len(v) // 4]

for name, t in times.items():
    q1, q3 = quartiles(t)
    print(f"{name:16s} median {statistics.median(t):.3f} s, quartiles {q1:.3f} to {q3:.3f}, "
          f"range {min(t):.3f} to {max(t):.3f}, peak memory {peaks.get(name, 0):.1f} MiB")
for name in list(commands)[1:]:
    r = sorted(a / b for a, b in zip(times[name], times["cp"]))
    print(f"{name:16s} paired ratio to cp: median {statistics.median(r):.3f}, quartiles {r[len(r) // 4]:.3f} to {r[3 * len(r) // 4]:.3f}")
