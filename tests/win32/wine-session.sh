#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# wine-session.sh start|stop WINE64 WINESERVER: starts the Wine session the
# Windows tests share (the prefix in $WINEPREFIX, made on first use, and one
# persistent wineserver), or ends it.
set -euo pipefail
step=$1 wine=$2 server=$3
case $step in
  start)
    mkdir -p "$WINEPREFIX"
    # Kept alive between the test programs, and for at most a minute after
    # the last one should the run be cut short before wine.stop.
    "$server" -p60 2>/dev/null || true  # already running for this prefix: fine
    # Makes the prefix on first use (about ten seconds), then returns at once.
    "$wine" wineboot --init >/dev/null 2>&1
    ;;
  stop)
    "$server" -k || true
    ;;
esac
