#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the wizard and starts it. Arguments are
# passed to the program (Qt's own options, such as -platform xcb).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target corvalen
exec build/default/bin/corvalen "$@"
