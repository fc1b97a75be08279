#!/bin/bash
# What the window tells a player who has no terminal, on a virtual X display:
# F12's note on the layer, and its pictures in the desktop's folder of
# pictures (in the current directory still at a terminal); a fatal error at
# start in a message box with the words of standard error (none at a
# terminal, none headless); an unknown setting warned, the start going on
# with the rest of the file and the layer saying so; the window's class the
# desktop entry's StartupWMClass.
#   notes_xvfb.sh PELIXORN_BINARY MESSAGE_BOX_SPY DESKTOP_ENTRY
# The spy, preloaded, writes each message box SDL is asked for to
# $PELIXORN_BOX_LOG before SDL shows it.  Exits 77 (skipped) when the X
# tools are not installed.
set -eu

bin=$(readlink -f "$1")
spy=$(readlink -f "$2")
entry=$(readlink -f "$3")
here=$(cd "$(dirname "$0")" && pwd)

if [ "${4:-}" != --inside ]; then
    . "$here/xvfb_enter.sh"
    skip_without Xvfb xauth xprop xwininfo xdotool import compare convert script pgrep
    run_in_xvfb 1024x768x24 "$here/notes_xvfb.sh" "$bin" "$spy" "$entry"
fi

. "$here/xvfb_game.sh"

# Pixels that differ between two pictures of the window.
differ() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
# A picture of the window that differs from $2 (by a layer come or gone).
shot_unlike() { import -window "$win" "$1" && [ "$(differ "$1" "$2")" -gt 1000 ]; }

export SDL_AUDIODRIVER=dummy PELIXORN_BOX_LOG="$PWD/boxes.log"
# The sanitizer's run-time comes first in a sanitized game; the spy,
# preloaded, goes before it.
export ASAN_OPTIONS="verify_asan_link_order=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
: >boxes.log
no_boxes() { [ ! -s boxes.log ] || fail "a message box where none was due: $(cat boxes.log)"; }

class=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$class" ] || fail "the desktop entry $entry has no StartupWMClass"

# ---- no terminal: an unknown setting, the window's class, F12
mkdir -p conf/pelixorn
printf 'bogus 1\nscale 2\n' >conf/pelixorn/pelixorn.conf
XDG_CONFIG_HOME=$PWD/conf XDG_PICTURES_DIR=$PWD/pictures LD_PRELOAD=$spy "$bin" >game.log 2>&1 &
pid=$!
await_window
import -window "$win" warned.png
grep -qxF "pelixorn: $PWD/conf/pelixorn/pelixorn.conf:1: unknown setting 'bogus', passed over (a newer version's, perhaps)" game.log ||
    fail "the unknown setting was not warned about on standard error"
# The rest of the file holds: scale 2.
size=$(xwininfo -id "$win" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
[ "$size" = 640x480 ] || fail "the window is $size: the settings file's scale 2 was not taken"
xprop -id "$win" WM_CLASS | grep -qF "= \"$class\", \"$class\"" ||
    fail "the window's class is not the desktop entry's $class: $(xprop -id "$win" WM_CLASS)"
# The warning on the layer goes after a while: the picture without it.
await "the warning gone from the layer" shot_unlike plain.png warned.png
xdotool key F12
await "F12's picture in the folder of pictures" sh -c 'ls pictures/pelixorn-*.png >/dev/null 2>&1'
await "F12's note on the layer" shot_unlike noted.png plain.png
sleep 0.3
saved=$(ls pictures/pelixorn-*.png)
grep -qxF "pelixorn: screenshot $PWD/$saved" game.log || fail "standard error did not name $PWD/$saved"
! ls pelixorn-*.png >/dev/null 2>&1 || fail "F12 saved a picture in the current directory too"
# The note is the layer's, not the picture's.
printf 'at 0.5s shot title.png\nat 1s end\n' >title.script
"$bin" --headless --script title.script >/dev/null 2>&1 || fail "the headless title"
convert "$saved" -filter point -resize 320x200! saved-small.png
[ "$(differ saved-small.png title.png)" -eq 0 ] || fail "F12's picture holds more than the game's"
await "F12's note gone" shot_unlike after-note.png noted.png
kill -TERM "$pid"
await_end
no_boxes

# ---- no terminal, no XDG_PICTURES_DIR: the folder the desktop's
# user-dirs.dirs names, made where it is not there yet.
mkdir -p home/.config
printf '# the desktop'"'"'s folders\nXDG_PICTURES_DIR="$HOME/My Shots"\n' >home/.config/user-dirs.dirs
env -u XDG_PICTURES_DIR -u XDG_CONFIG_HOME HOME="$PWD/home" "$bin" --scale 2 >game.log 2>&1 &
pid=$!
await_window
xdotool key F12
await "F12's picture in the folder user-dirs.dirs names" sh -c 'ls "home/My Shots"/pelixorn-*.png >/dev/null 2>&1'
kill -TERM "$pid"
await_end

# ---- at a terminal (a pseudo-terminal of script's): F12's picture in the
# current directory, as ever; a bad setting told there alone.
at_terminal() { script -qfec "$*" /dev/null </dev/null >terminal.log 2>&1; }
script -qfec "exec '$bin' --scale 2" /dev/null </dev/null >terminal.log 2>&1 &
term=$!
find_game() { game=$(pgrep -P "$term" -x pelixorn) && [ -n "$game" ]; }
pid=$term
await "the game at a terminal" find_game
pid=$game
await_window
xdotool key F12
await "F12's picture in the current directory" sh -c 'ls pelixorn-*.png >/dev/null 2>&1'
[ -z "$(ls pictures | grep -vxF "$(basename "$saved")")" ] || fail "at a terminal F12 saved in the folder of pictures"
kill -TERM "$pid"
pid=$term
await_end

printf 'volume 60\nscale x\n' >conf/pelixorn/pelixorn.conf
words="$PWD/conf/pelixorn/pelixorn.conf:2: scale: 'x' is not a whole number from 1 to 16"
st=0
XDG_CONFIG_HOME=$PWD/conf LD_PRELOAD=$spy at_terminal "exec '$bin'" || st=$?
[ "$st" -eq 2 ] || fail "a bad setting at a terminal ended with status $st, not 2"
grep -qF "pelixorn: $words" terminal.log || fail "a bad setting was not told at the terminal: $(cat terminal.log)"
no_boxes
# ... and headless, where nothing is shown.
st=0
LD_PRELOAD=$spy "$bin" --headless --config conf/pelixorn/pelixorn.conf >game.log 2>&1 || st=$?
[ "$st" -eq 2 ] || fail "a bad setting headless ended with status $st, not 2"
no_boxes

# ---- no terminal, a bad setting: a message box says what standard error
# says, and the program waits for the player to close it.
XDG_CONFIG_HOME=$PWD/conf LD_PRELOAD=$spy "$bin" >game.log 2>&1 &
pid=$!
# The box is a dialog window of SDL's own, named as the game (xdotool does
# not find it by its name, which is UTF-8 alone; xwininfo does).
find_box() { box=$(xwininfo -root -children | awk '/"PELIXORN": / { print $1; exit }') && [ -n "$box" ]; }
await "the message box" find_box
xprop -id "$box" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DIALOG || fail "the window named PELIXORN is no dialog"
[ "$(cat game.log)" = "pelixorn: $words" ] || fail "standard error said: $(cat game.log)"
[ "$(cat boxes.log)" = "$(printf 'PELIXORN\n%s' "$words")" ] || fail "the message box said: $(cat boxes.log)"
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the program ended before the message box was closed"
xdotool key --window "$box" Return 2>/dev/null
i=0
while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -lt 300 ] || fail "the program did not end once its message box was closed"
    sleep 0.1
done
st=0
wait "$pid" || st=$?
[ "$st" -eq 2 ] || fail "the bad setting ended with status $st, not 2"
echo "F12's note and folder, the message box, the unknown setting and the window's class as the player sees them"
