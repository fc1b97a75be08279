#!/usr/bin/env bash
# `cmake --install` into a temporary prefix: the files a desktop expects, each
# where it belongs, valid under desktop-file-validate, appstreamcli and man;
# the manual page names every option of --help (and no other); the installed
# game runs.
#   install_test.sh CMAKE BUILD_DIR VERSION APP_ID
# Exits 77 (skipped) when the validators are not installed.
set -u
cmake=$1
build=$2
version=$3
id=$4

missing=()
for tool in desktop-file-validate appstreamcli man; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIP: ${missing[*]} not installed (scripts/deps.sh test installs desktop-file-utils, appstream and man-db)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; bad "cmake --install"; exit 1; }

# Exactly these files, in the GNUInstallDirs layout.
expected=(
  bin/pelixorn
  share/applications/$id.desktop
  share/doc/pelixorn/changelog.gz
  share/doc/pelixorn/copyright
  share/icons/hicolor/scalable/apps/$id.svg
  share/man/man6/pelixorn.6.gz
  share/metainfo/$id.metainfo.xml
  share/lintian/overrides/pelixorn
  sbin/pelixorn-meet
  lib/systemd/system/pelixorn-meet.service
  share/man/man8/pelixorn-meet.8.gz
)
for size in 16 32 48 64 128 256; do expected+=("share/icons/hicolor/${size}x$size/apps/$id.png"); done
(cd "$prefix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) >"$work/got.txt"
printf '%s\n' "${expected[@]}" | LC_ALL=C sort >"$work/want.txt"
diff -u "$work/want.txt" "$work/got.txt" || bad "the installed files are not the expected ones"

# Each icon is a PNG of its size (the width and height in its IHDR).
for size in 16 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x$size/apps/$id.png
  [ -f "$png" ] || continue
  dims=$(od -An -j16 -N8 -tu1 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
  [ "$dims" = "${size}x$size" ] || bad "the ${size}px icon is $dims"
done
grep -q '<svg ' "$prefix/share/icons/hicolor/scalable/apps/$id.svg" || bad "the scalable icon is no SVG"

# The validators, each silent on success.
desktop=$prefix/share/applications/$id.desktop
out=$(desktop-file-validate "$desktop" 2>&1); st=$?
[ $st -eq 0 ] && [ -z "$out" ] || bad "desktop-file-validate ($st): $out"
metainfo=$prefix/share/metainfo/$id.metainfo.xml
out=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || bad "appstreamcli validate: $out"
man_page=$prefix/share/man/man6/pelixorn.6.gz
out=$(LC_ALL=C.UTF-8 man --warnings -l "$man_page" 2>&1 >/dev/null)
[ -z "$out" ] || bad "man --warnings: $out"

# One id everywhere: the desktop entry's name, Icon and window class, the metainfo's id and
# launchable, the icons' names.
grep -qx "Icon=$id" "$desktop" || bad "the desktop entry's Icon is not $id"
grep -qx "Exec=pelixorn" "$desktop" || bad "the desktop entry does not start pelixorn"
# The window's class (WM_CLASS, which the game sets to its id): docks group
# the window with its launcher.
grep -qx "StartupWMClass=$id" "$desktop" || bad "the desktop entry's StartupWMClass is not $id"
# From the desktop's menu: hosting a network game, and joining one (the
# address asked for in the window).
grep -qx "Actions=host;join;" "$desktop" || bad "the desktop entry has no actions to host and join"
grep -qx "Exec=pelixorn --host" "$desktop" || bad "the desktop entry's host action does not start pelixorn --host"
grep -qx "Exec=pelixorn --join" "$desktop" || bad "the desktop entry's join action does not start pelixorn --join"
grep -q "<id>$id</id>" "$metainfo" || bad "the metainfo's id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" || bad "the metainfo does not launch $id.desktop"
grep -q "<binary>pelixorn</binary>" "$metainfo" || bad "the metainfo does not provide the binary"
grep -q "<release version=\"$version\"" "$metainfo" || bad "the metainfo's release is not $version"

# The manual page and --help name the same options.
bin=$prefix/bin/pelixorn
help_opts=$("$bin" --help | grep -o -- '^  --[a-z-]*' | sed 's/^ *//' | sort -u)
man_text=$(LC_ALL=C MANWIDTH=80 man -l "$man_page" 2>/dev/null)
man_opts=$(printf '%s\n' "$man_text" | sed -n '/^OPTIONS$/,/^[A-Z]/p' | grep -o -- '^       --[a-z-]*' | sed 's/^ *//' | sort -u)
[ -n "$help_opts" ] || bad "no options in --help"
[ "$help_opts" = "$man_opts" ] || bad "--help and the manual page's OPTIONS differ:
$(diff <(echo "$help_opts") <(echo "$man_opts"))"
for o in $help_opts; do
  printf '%s\n' "$man_text" | grep -q -- "$o" || bad "the manual page lacks $o"
done
printf '%s\n' "$man_text" | grep -q "pelixorn $version" || bad "the manual page is not of version $version"
# Every key list the manual quotes for --keys-a and --keys-b is one the game
# takes: four names between blanks (a macro's words run together lose them).
printf 'at 0s end\n' >"$work/end.script"
key_lists=$(printf '%s\n' "$man_text" | sed -n '/^       --keys-a /,/^       --solo/p' | tr '\n' ' ' | grep -o '"[^"]*"' | tr -d '"')
[ -n "$key_lists" ] || bad "the manual page quotes no key list for --keys-a"
while IFS= read -r keys; do
  out=$("$bin" --keys-a "$keys" --keys-b "Keypad_8 Keypad_4 Keypad_5 Keypad_6" --headless --script "$work/end.script" 2>&1 |
    head -n 1) || true
  [ -z "$out" ] || bad "the manual page's key list \"$keys\" is refused: $out"
done <<<"$key_lists"
# FILES names every option the manual says writes a file ("Write ...").
writers=$(printf '%s\n' "$man_text" | sed -n '/^OPTIONS$/,/^[A-Z]/p' |
  awk '/^       --/ { o = $1; next } o != "" && /^ +Write / { print o } { o = "" }')
files_text=$(printf '%s\n' "$man_text" | sed -n '/^FILES$/,/^[A-Z]/p')
[ -n "$writers" ] || bad "no option of the manual page writes a file"
for o in $writers; do
  printf '%s\n' "$files_text" | grep -q -- "$o\b" || bad "the manual page's FILES lacks $o"
done
# And the one file the game writes of its own, where XDG_STATE_HOME says.
printf '%s\n' "$files_text" | grep -q 'help-seen' || bad "the manual page's FILES lacks help-seen"
printf '%s\n' "$man_text" | sed -n '/^ENVIRONMENT$/,/^[A-Z]/p' | grep -q '^       XDG_STATE_HOME' ||
  bad "the manual page's ENVIRONMENT lacks XDG_STATE_HOME"

# The meeting server: its manual page warns of nothing and names the
# options of its --help; its unit is one systemd takes, and enables nothing
# by itself (no alias, no socket: only WantedBy, for `systemctl enable`).
meet=$prefix/sbin/pelixorn-meet
meet_page=$prefix/share/man/man8/pelixorn-meet.8.gz
out=$(LC_ALL=C.UTF-8 man --warnings -l "$meet_page" 2>&1 >/dev/null)
[ -z "$out" ] || bad "man --warnings on pelixorn-meet.8: $out"
meet_help=$("$meet" --help | grep -o -- '^  --[a-z-]*' | sed 's/^ *//' | sort -u)
meet_man=$(LC_ALL=C MANWIDTH=80 man -l "$meet_page" 2>/dev/null | sed -n '/^OPTIONS$/,/^[A-Z]/p' |
  grep -o -- '^       --[a-z-]*' | sed 's/^ *//' | sort -u)
[ -n "$meet_help" ] && [ "$meet_help" = "$meet_man" ] || bad "pelixorn-meet's --help and manual page differ:
$(diff <(echo "$meet_help") <(echo "$meet_man"))"
[ "$("$meet" --version)" = "pelixorn-meet $version" ] || bad "pelixorn-meet --version prints '$("$meet" --version)'"
unit=$prefix/lib/systemd/system/pelixorn-meet.service
grep -qx 'ExecStart=/usr/sbin/pelixorn-meet --listen \[::\]:7668' "$unit" || bad "the unit does not start /usr/sbin/pelixorn-meet"
for key in DynamicUser=yes NoNewPrivileges=yes CapabilityBoundingSet= ProtectSystem=strict WantedBy=multi-user.target; do
  grep -qx "$key" "$unit" || bad "the unit lacks $key"
done
if command -v systemd-analyze >/dev/null; then
  sed "s|^ExecStart=/usr/sbin/pelixorn-meet|ExecStart=$meet|" "$unit" >"$work/pelixorn-meet.service"
  out=$(systemd-analyze verify --man=no "$work/pelixorn-meet.service" 2>&1) || bad "systemd-analyze verify: $out"
  [ -z "$out" ] || bad "systemd-analyze verify: $out"
fi

# The installed game runs.
[ "$("$bin" --version)" = "pelixorn $version" ] || bad "--version prints '$("$bin" --version)'"
printf 'at 1s key Enter\nat 2s key Space\nat 3s shot play.png\nat 4s end\n' >"$work/game.script"
(cd "$work" && "$bin" --headless --script game.script) || bad "a headless game from the installed binary"
[ -s "$work/play.png" ] || bad "the headless game made no screenshot"

[ $fail -eq 0 ] && echo "installed: ${#expected[@]} files, valid"
exit $fail
