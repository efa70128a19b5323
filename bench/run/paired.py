#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Paired whole-run timing: cp and corvalen-cli (with the catalogue's walkers,
# the same with the medium read on the run's own thread (--read-inline),
# the scan alone without the second look at unassigned data, and with a copy
# of the catalogue without Structure keys; these without the decode check)
# run one after the other, in alternating order, N times; the ratio of each
# pair is taken, so a machine whose speed drifts during the measurement does
# not bias it. Prints the medians and the median paired ratio with its
# quartiles.
#
# With the decode check on, a run goes on after the scan until its last
# check is done: "scan, check on" is its time until the scan's passes are
# through (the first "Checking files" progress line, or its end when no
# check was left), paired with the same run without the check; "check done"
# is its time until the last check.
#
#   bench/run/paired.py [BUILD_DIR] [PAIRS] [BASE_BUILD_DIR]   (defaults: build/default, 30)
# Run bench/run/run.sh once first: it makes the card image and its settings.
# With BASE_BUILD_DIR, the corvalen-cli built there (of an earlier commit) runs
# in the same pairs, whole and scan only, and the ratios to it are printed:
# what a change costs.
import os, shutil, statistics, subprocess, sys, time

root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build", "default")
pairs = int(sys.argv[2]) if len(sys.argv) > 2 else 30
base = sys.argv[3] if len(sys.argv) > 3 else None
work = os.environ.get("CORVALEN_BENCH_DIR", os.path.join(root, "build", "bench-run"))
image = os.path.join(work, "card-1024.img")
cli = os.path.join(build, "bin", "corvalen-cli")
out, copy = os.path.join(work, "out"), os.path.join(work, "copy.img")
if not os.path.exists(image) or not os.access(cli, os.X_OK):
    sys.exit(f"needs {image} (run bench/run/run.sh first) and {cli}")
plain = os.path.join(work, "no-structure.ini")
with open(os.path.join(build, "bin", "Corvalen.ini")) as f, open(plain, "w") as g:
    g.writelines(line for line in f if not line.startswith("Structure="))
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_CACHE_HOME=os.path.join(work, "cache"))
commands = {
    "cp": ["cp", image, copy],
    "corvalen-cli": [cli, image, "--out", out, "--quiet", "--no-check"],
    "read inline": [cli, image, "--out", out, "--quiet", "--no-check", "--read-inline"],
    "scan only": [cli, image, "--out", out, "--quiet", "--no-second-look", "--no-check"],
    "without walkers": [cli, image, "--out", out, "--quiet", "--no-check", "--catalogue", plain],
    "scan, check on": [cli, image, "--out", out, "--check"],
}
if base:
    base_cli = os.path.join(base, "bin", "corvalen-cli")
    if not os.access(base_cli, os.X_OK):
        sys.exit(f"needs {base_cli}")
    commands["base"] = [base_cli, image, "--out", out, "--quiet", "--catalogue", os.path.join(build, "bin", "Corvalen.ini")]
    commands["base scan only"] = commands["base"] + ["--no-second-look"]
    commands["corvalen-cli"] += ["--catalogue", os.path.join(build, "bin", "Corvalen.ini")]
    commands["scan only"] += ["--catalogue", os.path.join(build, "bin", "Corvalen.ini")]
if os.environ.get("CORVALEN_BENCH_CHECK", "1") == "0":
    del commands["scan, check on"]
# Which command each one is paired with (cp unless named here).
paired_with = {"scan, check on": "corvalen-cli"}

def clean():
    shutil.rmtree(out, ignore_errors=True)
    if os.path.exists(copy):
        os.remove(copy)

done_times = []

def timed(name):
    command = commands[name]
    clean()
    start = time.perf_counter()
    if name != "scan, check on":
        subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.perf_counter() - start
    # Progress goes to standard error as plain lines (no terminal); the
    # first line of the check's wait marks the end of the scan's passes.
    process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    scanned = None
    for line in process.stderr:
        if scanned is None and line.startswith("Progress: Checking files"):
            scanned = time.perf_counter() - start
    if process.wait() != 0:
        sys.exit(f"{command} failed")
    done = time.perf_counter() - start
    done_times.append(done)
    return scanned if scanned is not None else done

for name in commands:  # warm caches
    timed(name)
done_times.clear()
times = {name: [] for name in commands}
for i in range(pairs):
    for name in (list(commands) if i % 2 == 0 else list(reversed(commands))):
        times[name].append(timed(name))
clean()
def quartiles(values):
    v = sorted(values)
    return v[len(v) // 4], v[3 * len(v) // 4]

for name, t in times.items():
    print(f"{name:16s} median {statistics.median(t):.3f} s")
if done_times:
    print(f"{'check done':16s} median {statistics.median(done_times):.3f} s (until the last check)")
def ratio(name, to):
    r = sorted(a / b for a, b in zip(times[name], times[to]))
    print(f"{name:16s} paired ratio to {to}: median {statistics.median(r):.3f}, quartiles {r[len(r) // 4]:.3f} to {r[3 * len(r) // 4]:.3f}")

for name in list(commands)[1:]:
    if not name.startswith("base"):
        ratio(name, paired_with.get(name, "cp"))
if base:
    ratio("corvalen-cli", "base")
    ratio("scan only", "base scan only")
