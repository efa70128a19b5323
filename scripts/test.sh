#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is needed, builds, and runs every test: first the normal
# build, then the same tests under AddressSanitizer + UndefinedBehaviorSanitizer,
# then the recovery tests under ThreadSanitizer, then the Windows cross
# builds: the 64-bit tests run under Wine; the 32-bit programs and layers are
# compiled and linked only (no 32-bit Wine here).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
for preset in default asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  ctest --preset "$preset" -j2
done
# The recovery run's reading thread under ThreadSanitizer: only the recovery
# tests (bad sectors, Stop, a failing destination, the reader ahead against
# the inline one) are built and run, to keep this step short.
cmake --preset tsan >/dev/null
cmake --build --preset tsan
ctest --preset tsan -j2
for preset in win64 win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
if [ -x /usr/lib/wine/wine64 ] || command -v wine64 >/dev/null; then
  ctest --preset win64 -j2
else
  echo "SKIPPED: the Windows tests: wine64 is not installed (scripts/install-deps.sh installs it)"
fi
