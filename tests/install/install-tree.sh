#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks of the installed tree: `cmake --install` into a temporary prefix,
# then the installed desktop entry, metainfo, manual pages and programs.
#
#   install-tree.sh STEP BUILD_DIR SOURCE_DIR PREFIX VERSION GUI CHECK
#
# STEP is one of install, desktop, appstream, man, cli-help, cli-recovery,
# cli-man-options, user-catalogue, gui-startup, deb.
# GUI is "gui" when the wizard is built, CHECK "check" when the decode
# check's helper corvalen-check is. A step whose tool is missing says so
# and exits 77, which ctest shows as skipped.
set -euo pipefail
step=$1 build=$2 source=$3 prefix=$4 version=$5 gui=$6 check=${7:-nocheck}
app_id=io.github.corvalen.Corvalen
bad=0

fail() { echo "FAIL: $*" >&2; bad=1; }
need_tool() {
  if ! command -v "$1" >/dev/null 2>&1; then
    echo "SKIPPED: $1 is not installed (Debian package $2)"
    exit 77
  fi
}
# Width and height of a PNG file, from its IHDR chunk.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d\n", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'; }

# Runs a command as the unprivileged user "nobody" when this is root (root
# may write any file, so a read-only tree is read-only only to others).
as_user() {
  if [ "$(id -u)" = 0 ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"
  else
    "$@"
  fi
}
# A copy of an installed tree at $2 that the user cannot write, with a
# configuration folder of the user's own at $2/config.
read_only_copy() {
  local from=$1 to=$2
  mkdir -p "$to/tree/share" "$to/config"
  cp -a "$from/bin" "$to/tree/"
  cp -a "$from/share/corvalen" "$to/tree/share/"
  chmod -R a-w "$to/tree"
  chmod 755 "$to"
  chmod 777 "$to/config"
}
# Starts the installed wizard offscreen under strace and checks it opens the
# installed catalogue and finds the installed help; it is stopped as soon as
# both are seen (or after a minute, on a slow machine).
wizard_finds_data() {
  local tree=$1 work=$2
  need_tool strace strace
  local log=$work/wizard-trace.txt
  local catalogue="openat\\(.*\"$tree/bin/\\.\\./share/corvalen/Corvalen\\.ini\", O_RDONLY.*= [0-9]+$"
  local help="\"$tree/bin/\\.\\./share/corvalen/Corvalen\\.help\".*= 0$"
  : >"$log"
  QT_QPA_PLATFORM=offscreen XDG_DATA_DIRS=/nonexistent XDG_CONFIG_HOME="$work/config" \
    strace -f -qq -e trace=openat,newfstatat,stat,statx -o "$log" "$tree/bin/corvalen" >"$work/wizard-out.txt" 2>&1 &
  local pid=$! i
  for ((i = 0; i < 600; ++i)); do
    grep -qE "$catalogue" "$log" && grep -qE "$help" "$log" && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  pkill -KILL -P $pid 2>/dev/null || true
  kill -KILL $pid 2>/dev/null || true
  wait $pid 2>/dev/null || true
  grep -qE "$catalogue" "$log" ||
    fail "the wizard in $tree did not open its installed catalogue ($(head -c 300 "$work/wizard-out.txt"))"
  grep -qE "$help" "$log" || fail "the wizard in $tree did not find its installed help"
}

programs=(corvalen-cli)
[ "$gui" = gui ] && programs=(corvalen "${programs[@]}")
[ "$check" = check ] && programs+=(corvalen-check)
# The frames column of a report's row for a file (empty: not checked).
frames_of() { awk -F'\t' -v name="$2" '$1 == "file" && $2 == name { print $12 }' "$1"; }
# A run of an installed corvalen-cli checked its files with the installed
# helper beside it: the fake video1.avi (no pictures) has 0 frames, not
# empty figures.
checked_by_helper() {
  [ "$check" = check ] || return 0
  local frames
  frames=$(frames_of "$1/Corvalen report.tsv" video1.avi)
  [ "$frames" = 0 ] || fail "$2 did not check video1.avi with its corvalen-check (frames: '$frames')"
}

case $step in
install)
  rm -rf "$prefix"
  "${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >/dev/null
  for p in "${programs[@]}"; do
    [ -x "$prefix/bin/$p" ] || fail "bin/$p is not installed"
    [ -f "$prefix/share/man/man1/$p.1.gz" ] || fail "share/man/man1/$p.1.gz is not installed"
    # An installed program must not load anything from the build tree.
    if command -v readelf >/dev/null && readelf -d "$prefix/bin/$p" | grep -E 'R(UN)?PATH' | grep -F "$build" >/dev/null; then
      fail "bin/$p keeps a run path into the build folder"
    fi
  done
  cmp -s "$source/resources/Corvalen.ini" "$prefix/share/corvalen/Corvalen.ini" ||
    fail "share/corvalen/Corvalen.ini is missing or differs from resources/Corvalen.ini"
  for f in README.md LICENSE copyright; do
    [ -s "$prefix/share/doc/corvalen/$f" ] || fail "share/doc/corvalen/$f is not installed"
  done
  cmp -s "$source/LICENSE" /usr/share/common-licenses/GPL-3 2>/dev/null || [ ! -f /usr/share/common-licenses/GPL-3 ] ||
    fail "LICENSE is not the text of /usr/share/common-licenses/GPL-3"
  # The Debian changelog goes into the package only.
  [ ! -e "$prefix/share/doc/corvalen/changelog.gz" ] || fail "changelog.gz is installed outside the package"
  if [ "$gui" = gui ]; then
    [ -s "$prefix/share/corvalen/Corvalen.help" ] || fail "share/corvalen/Corvalen.help is not installed"
    [ -f "$prefix/share/applications/$app_id.desktop" ] || fail "the desktop entry is not installed"
    [ -f "$prefix/share/metainfo/$app_id.metainfo.xml" ] || fail "the metainfo is not installed"
    grep -q '@[A-Z_]*@' "$prefix/share/metainfo/$app_id.metainfo.xml" && fail "the metainfo has unfilled @VARIABLES@"
    [ -f "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg" ] || fail "the scalable icon is not installed"
    if command -v rsvg-convert >/dev/null || command -v convert >/dev/null; then
      for s in 16 32 48 64 128 256; do
        png=$prefix/share/icons/hicolor/${s}x$s/apps/$app_id.png
        if [ ! -f "$png" ]; then
          fail "icon ${s}x$s is not installed"
        elif [ "$(png_size "$png")" != "${s}x$s" ]; then
          fail "icon ${s}x$s is $(png_size "$png") pixels"
        fi
      done
    else
      echo "NOTE: no rsvg-convert or convert at build time: PNG icon sizes not checked"
    fi
  fi
  ;;
desktop)
  [ "$gui" = gui ] || { echo "SKIPPED: the wizard is not built, no desktop entry"; exit 77; }
  need_tool desktop-file-validate desktop-file-utils
  entry=$prefix/share/applications/$app_id.desktop
  desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
  exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
  [ -x "$prefix/bin/$exec_name" ] || fail "Exec=$exec_name is not an installed program"
  icon=$(sed -n 's/^Icon=//p' "$entry")
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "Icon=$icon names no installed icon"
  ;;
appstream)
  [ "$gui" = gui ] || { echo "SKIPPED: the wizard is not built, no metainfo"; exit 77; }
  need_tool appstreamcli appstream
  info=$prefix/share/metainfo/$app_id.metainfo.xml
  appstreamcli validate --no-net "$info" || fail "appstreamcli rejects $info"
  launchable=$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$info")
  [ -f "$prefix/share/applications/$launchable" ] || fail "the launchable $launchable is not an installed desktop entry"
  grep -q "<release version=\"$version\"" "$info" || fail "the metainfo has no release $version"
  ;;
man)
  need_tool groff groff-base
  for p in "${programs[@]}"; do
    page=$prefix/share/man/man1/$p.1.gz
    out=$(zcat "$page" | groff -man -ww -z 2>&1) || fail "groff fails on $p.1"
    [ -z "$out" ] || fail "groff warns on $p.1: $out"
    zcat "$page" | grep "^\.TH .* \"Corvalen $version\"" >/dev/null || fail "$p.1 does not name version $version"
    # What lintian runs: man's own check of the rendered page.
    if command -v man >/dev/null; then
      out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || fail "man fails on $p.1"
      [ -z "$out" ] || fail "man warns on $p.1: $out"
    fi
  done
  ;;
cli-help)
  out=$("$prefix/bin/corvalen-cli" --help) || fail "installed corvalen-cli --help exits with $?"
  [[ $out == "Usage: corvalen-cli "* ]] || fail "installed corvalen-cli --help prints no usage: ${out:0:200}"
  ;;
cli-recovery)
  # The installed program finds the installed catalogue (../share/corvalen)
  # and recovers with it; nothing beside it, nothing from $XDG_DATA_DIRS.
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  head -c $((64 * 512)) /dev/urandom > "$work/card.img"
  printf 'RIFF\x10\x00\x00\x00AVI LIST' | dd of="$work/card.img" bs=512 seek=5 conv=notrunc status=none
  out=$(XDG_DATA_DIRS=/nonexistent XDG_CONFIG_HOME="$work/config" "$prefix/bin/corvalen-cli" "$work/card.img" \
        --out "$work/out" --formats avi -q 2>&1) || fail "installed corvalen-cli could not recover: $out"
  [ -f "$work/out/video1.avi" ] || fail "installed corvalen-cli recovered no video1.avi: $out"
  checked_by_helper "$work/out" "installed corvalen-cli"
  ;;
cli-man-options)
  # The options of the manual page are those of --help, both ways round.
  help_opts=$("$prefix/bin/corvalen-cli" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z][a-z-]*' | grep -oE -- '--[a-z][a-z-]*' | sort -u)
  # The tag line after each .TP of the OPTIONS section names the options.
  man_opts=$(zcat "$prefix/share/man/man1/corvalen-cli.1.gz" | sed -n '/^\.SH OPTIONS/,/^\.SH /p' |
    awk 'tag { print; tag = 0 } /^\.TP/ { tag = 1 }' | sed 's/\\-/-/g' | grep -oE -- '--[a-z][a-z-]*' | sort -u)
  [ -n "$help_opts" ] || fail "no options found in corvalen-cli --help"
  missing=$(comm -23 <(echo "$help_opts") <(echo "$man_opts"))
  extra=$(comm -13 <(echo "$help_opts") <(echo "$man_opts"))
  [ -z "$missing" ] || fail "corvalen-cli.1 does not describe: $(echo $missing)"
  [ -z "$extra" ] || fail "corvalen-cli.1 describes options --help does not have: $(echo $extra)"
  ;;
user-catalogue)
  # Installed where the user cannot write: the user's own copy in
  # $XDG_CONFIG_HOME/Corvalen is read first, by the command line too.
  work=$(mktemp -d)
  trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
  read_only_copy "$prefix" "$work"
  run_list() { as_user env XDG_DATA_DIRS=/nonexistent XDG_CONFIG_HOME="$work/config" HOME="$work" \
    "$work/tree/bin/corvalen-cli" --list-formats; }
  grep -q '^\[x\] AVI ' <<<"$(run_list)" || fail "the installed catalogue does not tick AVI"
  mkdir -p "$work/config/Corvalen"
  sed '/^\[AVI\]/,/^\[/ s/^Search=1/Search=0/' "$work/tree/share/corvalen/Corvalen.ini" >"$work/config/Corvalen/Corvalen.ini"
  chmod -R a+rwX "$work/config"
  grep -q '^\[ \] AVI ' <<<"$(run_list)" || fail "corvalen-cli did not read the user's own catalogue"
  printf 'garbage\n' >"$work/config/Corvalen/Corvalen.ini"
  out=$(run_list 2>&1)
  grep -q 'warning: Your own copy of the file types could not be used' <<<"$out" ||
    fail "a broken user catalogue is not reported: ${out:0:300}"
  grep -q '^\[x\] AVI ' <<<"$out" || fail "with a broken user catalogue the installed one is not used"
  ;;
gui-startup)
  [ "$gui" = gui ] || { echo "SKIPPED: the wizard is not built"; exit 77; }
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  wizard_finds_data "$prefix" "$work"
  ;;
deb)
  need_tool dpkg-deb dpkg
  need_tool dpkg-shlibdeps dpkg-dev
  work=$(mktemp -d)
  trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
  (cd "$build" && "${CPACK:-cpack}" -G DEB -B "$work/pkg" >"$work/cpack.txt" 2>&1) ||
    { fail "cpack -G DEB failed: $(tail -5 "$work/cpack.txt")"; exit 1; }
  deb=$(ls "$work"/pkg/corvalen_*.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || { fail "cpack made no corvalen_*.deb"; exit 1; }
  info=$(dpkg-deb -I "$deb")
  grep -q '^ Depends: .*libc6' <<<"$info" || fail "the package's dependencies do not come from dpkg-shlibdeps"
  # What the programs call: the folder opener, udisks2 and polkit's agent.
  for p in xdg-utils udisks2 polkitd; do
    grep -Eq "^ Recommends: (.*[ ,])?$p(,|\$)" <<<"$info" || fail "the package does not recommend $p"
  done
  dpkg-deb -x "$deb" "$work/root"
  tree=$work/root/usr
  for p in "${programs[@]}"; do
    [ -x "$tree/bin/$p" ] || fail "the package has no /usr/bin/$p"
  done
  v=$("$tree/bin/corvalen-cli" --version | head -1)
  [[ $v == *"$version"* ]] || fail "the packaged corvalen-cli --version says: $v"
  head -c $((64 * 512)) /dev/urandom >"$work/card.img"
  printf 'RIFF\x10\x00\x00\x00AVI LIST' | dd of="$work/card.img" bs=512 seek=5 conv=notrunc status=none
  out=$(XDG_DATA_DIRS=/nonexistent XDG_CONFIG_HOME="$work/config" "$tree/bin/corvalen-cli" "$work/card.img" \
        --out "$work/out" --formats avi -q 2>&1) || fail "the packaged corvalen-cli could not recover: $out"
  [ -f "$work/out/video1.avi" ] || fail "the packaged corvalen-cli recovered no video1.avi: $out"
  checked_by_helper "$work/out" "the packaged corvalen-cli"
  [ "$gui" = gui ] && wizard_finds_data "$tree" "$work"
  ;;
*)
  echo "unknown step $step" >&2
  exit 2
  ;;
esac
[ $bad -eq 0 ] && echo "OK: $step"
exit $bad
