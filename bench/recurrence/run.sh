#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the sample recordings (once) and counts where the catalogue's
# signatures match inside them: with the formats searched by default, with
# every format searched, one format at a time, and last the signatures that
# were considered and rejected (rejected.ini), one at a time; then the
# second-chance signatures, per file and one format at a time.
#
#   bench/recurrence/run.sh BUILD_DIR [MEDIA_FOLDER] [SECONDS]
#
# BUILD_DIR must hold bin/recurrence_count (cmake --build BUILD_DIR --target
# recurrence_count). The catalogue is the one in resources/.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run.sh BUILD_DIR [MEDIA_FOLDER] [SECONDS]}
media=${2:-${TMPDIR:-/tmp}/corvalen-recurrence}
secs=${3:-20}
catalogue="$here/../../resources/Corvalen.ini"
"$here/make_media.sh" "$media" "$secs"
echo "### Formats searched by default"
"$build/bin/recurrence_count" "$catalogue" "$media"/*
echo
echo "### Every format searched"
"$build/bin/recurrence_count" --all "$catalogue" "$media"/*
echo
echo "### One format at a time"
"$build/bin/recurrence_count" --each "$catalogue" "$media"/*
echo
echo "### Rejected signatures, one at a time"
"$build/bin/recurrence_count" --each "$here/rejected.ini" "$media"/*
echo
echo "### Second-chance signatures"
"$build/bin/recurrence_count" --second-chance "$catalogue" "$media"/*
echo
echo "### Second-chance signatures, one format at a time"
"$build/bin/recurrence_count" --second-chance --each "$catalogue" "$media"/*
