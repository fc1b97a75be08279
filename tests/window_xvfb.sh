#!/bin/bash
# The real window on a virtual X display, played as a player would: the
# title, a game, the picture (F12 and the display itself), fullscreen and
# back, a resize, the prompt, the farewell; and the ways a window is closed.
# On a bare display, or with a window manager on it (one that reparents the
# window into a frame of its own, and makes fullscreen for real).
#   window_xvfb.sh PELIXORN_BINARY WINDOW_CLOSE_HELPER [WINDOW_MANAGER]
# Exits 77 (skipped) when Xvfb, or the window manager asked for, is not
# installed; the tools that play it (xdotool, ImageMagick) must be there
# when Xvfb is.
set -u

bin=$(readlink -f "$1")
closer=$(readlink -f "$2")
wm=${3:-none}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/xvfb_enter.sh"

if [ "${4:-}" != --inside ]; then
    skip_without Xvfb xauth xprop
    [ "$wm" = none ] || skip_without "$wm"
    for tool in xdotool convert import perl; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "FAIL: $tool is not installed (scripts/deps.sh test installs it)"
            exit 1
        fi
    done
    run_in_xvfb 1280x1024x24 "$here/window_xvfb.sh" "$bin" "$closer" "$wm"
fi

# ---- inside the display, in a directory of our own
[ "$wm" = none ] || start_window_manager "$wm" || exit 1

LSAN_OPTIONS="suppressions=$here/window_lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
failures=0
pid=
case_name=

fail() {
    echo "FAIL [$case_name]: $*"
    echo "--- the game's output:"
    cat game.log 2>/dev/null
    [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
    pid=
    failures=$((failures + 1))
    return 1
}

# Runs a command until it succeeds (at most a minute) while the game runs.
await() {
    local what=$1 i=0
    shift
    until "$@"; do
        kill -0 "$pid" 2>/dev/null || { fail "the game ended while waiting for $what"; return 1; }
        i=$((i + 1))
        [ "$i" -lt 600 ] || { fail "no $what"; return 1; }
        sleep 0.1
    done
}

start_game() {
    case_name=$1
    shift
    rm -f ./*.png game.log
    # As from a terminal: a job a script starts in the background has
    # Ctrl+C ignored, and the game leaves an ignored Ctrl+C ignored.
    perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die "exec: $!\n"' "$bin" "$@" >game.log 2>&1 &
    pid=$!
    find_window() { win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1) && [ -n "$win" ]; }
    await "game window" find_window || return 1
    xdotool windowfocus --sync "$win" 2>/dev/null
    # The title is drawn once the program waits for Enter.
    sleep 0.5
}

# The game must end by itself with status 0 (or the one given).
expect_exit_0() {
    local want=${1:-0} i=0 status=0
    while kill -0 "$pid" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -lt 600 ] || { fail "the game did not end"; return 1; }
        sleep 0.1
    done
    wait "$pid" || status=$?
    pid=
    [ "$status" -eq "$want" ] || { fail "the game ended with status $status, not $want"; return 1; }
    if grep -q -E "Sanitizer|runtime error" game.log; then
        fail "sanitizer report"
        return 1
    fi
    echo "ok [$case_name]"
}

# F12: the window's own picture of what it shows, under the name given.
shot() {
    local before new i=0
    before=$(ls -1 pelixorn-*.png 2>/dev/null)
    xdotool key F12
    while :; do
        new=$(ls -1 pelixorn-*.png 2>/dev/null | grep -vxF -e "$before" | head -n 1)
        [ -n "$new" ] && convert "$new" -format '%w' info: >/dev/null 2>&1 && break
        i=$((i + 1))
        [ "$i" -lt 600 ] || { fail "F12 saved no picture"; return 1; }
        sleep 0.1
    done
    mv "$new" "$1"
}

pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info:; }
size() { convert "$1" -format '%wx%h' info:; }
# How many pixels of a colour.
count() { convert "$1" -alpha off -fill black +opaque "#$2" -fill white -opaque "#$2" -format '%[fx:int(mean*w*h+0.5)]' info:; }
# The picture's colours that are not the PC's 16 (a blurred scale makes new ones).
foreign_colours() {
    convert "$1" -alpha off -unique-colors txt:- | awk '/^[0-9]/ { print $3 }' |
        grep -v -x -E '#(000000|0000AA|00AA00|00AAAA|AA0000|AA00AA|AA5500|AAAAAA|555555|5555FF|55FF55|55FFFF|FF5555|FF55FF|FFFF55|FFFFFF)'
}
expect_pixel() {  # FILE X Y COLOUR WHAT
    local got
    got=$(pixel "$1" "$2" "$3")
    [ "$got" = "$4" ] || { fail "$5: ($2, $3) of $1 is #$got, not #$4"; return 1; }
}

# The playfield in a picture of 320 x 240 times SCALE (3 unless given) at
# (X0, Y0): its red outline runs from (0, 10) to (310, 169) in the game's
# 320 x 200, which at 3 x 3.6 puts the top edge at rows 36-39 and the left
# edge at columns 0-2; the white outline of the score bar below it ends at
# row 199 (rows 717-719), column 310 (930-932).  The points looked at are
# those of 960 x 720, times SCALE / 3.  Says what is wrong in $why.
playfield_ok() {  # FILE X0 Y0 [SCALE]
    local f=$1 x0=$2 y0=$3 s=${4:-3} x y want what got foreign
    while read -r x y want what; do
        got=$(pixel "$f" $((x0 + x * s / 3)) $((y0 + y * s / 3)))
        [ "$got" = "$want" ] || { why="$what: ($x, $y) x $s/3 of $f is #$got, not #$want"; return 1; }
    done <<'POINTS'
300 37 AA0000 top edge of the field
1 360 AA0000 left edge of the field
931 360 AA0000 right edge of the field
300 20 000000 above the field
1 718 FFFFFF the score bar's bottom left corner
931 718 FFFFFF the score bar's bottom right corner
POINTS
    [ "$(count "$f" 5555FF)" -gt 500 ] || { why="no ball in $f"; return 1; }
    [ "$(count "$f" 55FFFF)" -gt 500 ] || { why="no left paddle in $f"; return 1; }
    [ "$(count "$f" FFFF55)" -gt 500 ] || { why="no right paddle in $f"; return 1; }
    foreign=$(foreign_colours "$f")
    [ -z "$foreign" ] || { why="colours not of the PC in $f (not sharp?): $foreign"; return 1; }
}
expect_playfield() {  # FILE X0 Y0 [SCALE]
    local why
    playfield_ok "$@" || { fail "$why"; return 1; }
}
# What the display shows of the window, once the picture is whole in it
# where the window's size puts it (the largest multiple of 320 x 240 that
# fits, centred); the window's picture is in FILE, its size in $shown.
await_playfield_in_window() {  # FILE
    local i=0 w h s why
    while :; do
        import -window "$win" "$1"
        shown=$(size "$1")
        w=${shown%x*}
        h=${shown#*x}
        s=$((w / 320 < h / 240 ? w / 320 : h / 240))
        playfield_ok "$1" $(((w - 320 * s) / 2)) $(((h - 240 * s) / 2)) "$s" && return 0
        i=$((i + 1))
        [ "$i" -lt 600 ] || { fail "in a window of $shown: $why"; return 1; }
        sleep 0.1
    done
}

# ---- a whole game, as a player plays it
play() {
    start_game "title, a game, the picture, the prompt, the farewell" || return
    local geometry
    geometry=$(xdotool getwindowgeometry "$win" | awk '/Geometry/ { print $2 }')
    [ "$geometry" = 960x720 ] || { fail "the window is $geometry, not 960x720"; return; }
    shot title.png || return
    [ "$(size title.png)" = 960x720 ] || { fail "the title picture is $(size title.png)"; return; }
    [ "$(count title.png FFFF55)" -gt 300 ] || { fail "no yellow 'Please press Enter' on the title"; return; }
    xdotool key Return
    sleep 0.5
    xdotool key x   # the game starts
    sleep 1
    shot play1.png || return
    [ "$(size play1.png)" = 960x720 ] || { fail "the picture is $(size play1.png)"; return; }
    expect_playfield play1.png 0 0 || return
    # What the display shows, not only what the window thinks it shows
    # (once F12's note has left the layer over it).
    await_playfield_in_window display.png || return

    # F11 (twice) and F12 belong to the window: the game goes on.
    xdotool key F11
    sleep 0.3
    xdotool key F11
    sleep 0.3
    shot play2.png || return
    sleep 0.5
    shot play3.png || return
    if cmp -s play2.png play3.png; then fail "the ball stopped: a window key reached the game"; return; fi

    # A bigger window: the picture stays 960 x 720, centred, repainted whole.
    # (Once F12's note has left the layer over it.)
    xdotool windowsize "$win" 1000 800
    sleep 0.5
    await_playfield_in_window resized.png || return
    [ "$(size resized.png)" = 1000x800 ] || { fail "the window was not resized: $(size resized.png)"; return; }
    expect_pixel resized.png 5 400 000000 "the letterbox" || return
    shot resized-shot.png || return
    [ "$(size resized-shot.png)" = 960x720 ] || { fail "F12 after the resize is $(size resized-shot.png)"; return; }

    xdotool key x   # ends the game: the prompt
    sleep 0.5
    xdotool key n
    sleep 0.5
    shot farewell.png || return
    [ "$(count farewell.png AA0000)" -eq 0 ] || { fail "the field is still there at the farewell"; return; }
    [ "$(count farewell.png FFFF55)" -gt 300 ] || { fail "no farewell text"; return; }
    xdotool key x
    expect_exit_0
}

# ---- F11 and Alt+Enter: the picture whole in the window, whatever the
# window became (the screen's size with a window manager; the same window
# without one, where there is no one to make it fullscreen), and back
window_is() { [ "$(xdotool getwindowgeometry "$win" | awk '/Geometry/ { print $2 }')" = "$1" ]; }
# F12's picture is the one in the window: as large as the window's size puts it.
expect_shot_fits() {  # FILE
    local w=${shown%x*} h=${shown#*x} s
    s=$((w / 320 < h / 240 ? w / 320 : h / 240))
    [ "$(size "$1")" = "$((320 * s))x$((240 * s))" ] || { fail "F12 in a window of $shown is $(size "$1")"; return 1; }
}
fullscreen_and_back() {
    start_game "fullscreen (F11) and back (Alt+Enter)" || return
    xdotool key Return
    sleep 0.5
    xdotool key x
    sleep 0.5
    xdotool key F11
    if [ "$wm" != none ]; then await "the window fullscreen" window_is 1280x1024 || return; fi
    # F12 comes after F11: its picture is of the window as F11 left it.
    shot full-shot.png || return
    await_playfield_in_window full.png || return
    expect_shot_fits full-shot.png || return
    xdotool key alt+Return
    await "the window back to 960 x 720" window_is 960x720 || return
    shot back-shot.png || return
    await_playfield_in_window back.png || return
    [ "$shown" = 960x720 ] || { fail "the window is $shown after Alt+Enter"; return; }
    expect_shot_fits back-shot.png || return
    "$closer" "$win" || { fail "could not ask the window to close"; return; }
    expect_exit_0
}

# ---- the ways a window is closed: each ends the program with status 0
close_by_wm() {
    start_game "close button at the title" || return
    "$closer" "$win" || { fail "could not ask the window to close"; return; }
    expect_exit_0
}
close_by_wm_in_play() {
    start_game "close button during a game" || return
    xdotool key Return
    sleep 0.5
    xdotool key x
    sleep 0.5
    "$closer" "$win" || { fail "could not ask the window to close"; return; }
    expect_exit_0
}
# Destroying a window that another client destroyed first is an error the
# display sends back some time later: a race, so it is run a few times.
close_by_destroy() {
    local n
    for n in 1 2 3 4 5; do
        start_game "window destroyed by another client ($n)" || return
        xdotool key Return
        sleep 0.3
        xdotool key x
        sleep 0.3
        xdotool windowclose "$win"
        expect_exit_0 || return
        if grep -q "BadWindow" game.log; then fail "the X library's own error message"; return; fi
        if grep -q "X error" game.log; then fail "errors of a window that is gone: $(cat game.log)"; return; fi
    done
}
# The connection killed: not the player's ending (status 5), but what the
# run had is written: the sound so far, the last picture, the recording.
close_by_kill() {
    rm -f played.wav end.png game.rec
    start_game "display connection killed" --wav played.wav --shot-at-end end.png --record game.rec || return
    xdotool key Return
    sleep 0.5
    xdotool windowkill "$win"
    expect_exit_0 5 || return
    grep -q "the display connection is gone" game.log || { fail "no word of the display"; return; }
    [ "$(head -c 4 played.wav 2>/dev/null)" = RIFF ] || { fail "no WAV file"; return; }
    [ "$(stat -c %s played.wav)" -gt 48000 ] || { fail "the WAV file holds less than half a second"; return; }
    [ "$(size end.png)" = 320x200 ] || { fail "no picture of the end"; return; }
    [ "$(count end.png AA0000)" -gt 500 ] || { fail "the picture of the end is not the field"; return; }
    # The recording says what ended it, and plays to that moment.
    grep -q "^# the display went away here, status 5$" game.rec || { fail "the recording's end: $(tail -n 2 game.rec)"; return; }
    grep -q "ended by itself" game.rec && { fail "the recording says the program ended by itself"; return; }
    "$bin" --headless --script game.rec >/dev/null 2>&1 || { fail "the recording does not replay"; return; }
}
# Ended by SIGTERM (a kill, a desktop's logout) or SIGHUP: as Ctrl+C or the
# window closed, status 0, every file written whole (the recording plays
# the same game again, trace for trace) and no temporary file beside them.
close_by_signal() {  # SIGNAL
    rm -f trace.txt played.wav end.png game.rec replayed.txt
    start_game "ended by SIG$1" --trace trace.txt --wav played.wav --shot-at-end end.png --record game.rec || return
    xdotool key Return
    sleep 0.5
    kill -"$1" "$pid"
    expect_exit_0 || return
    local left
    left=$(ls -A | grep -F .pelixorn-)
    [ -z "$left" ] || { fail "left behind: $left"; return; }
    grep -q " key 13$" trace.txt || { fail "no trace of the game"; return; }
    [ "$(head -c 4 played.wav 2>/dev/null)" = RIFF ] || { fail "no WAV file"; return; }
    [ "$(size end.png)" = 320x200 ] || { fail "no picture of the end"; return; }
    [ "$(tail -n 1 game.rec | sed 's/^at [0-9]*us //')" = end ] || { fail "the recording does not end: $(tail -n 1 game.rec)"; return; }
    "$bin" --headless --script game.rec --trace replayed.txt 2>/dev/null || { fail "the recording does not replay"; return; }
    cmp -s trace.txt replayed.txt || { fail "the recording replays another game"; return; }
}
# A scale bigger than the desktop: what fits, with a note.
too_big_a_scale() {
    start_game "a scale the desktop cannot take" --scale 16 || return
    local geometry
    geometry=$(xdotool getwindowgeometry "$win" | awk '/Geometry/ { print $2 }')
    [ "$geometry" = 1280x960 ] || { fail "the window is $geometry, not 1280x960"; return; }
    grep -q -- "--scale 16 is larger than the 1280 x 1024 desktop" game.log || { fail "no note of the scale"; return; }
    "$closer" "$win" || { fail "could not ask the window to close"; return; }
    expect_exit_0
}
close_by_sigint() {
    start_game "Ctrl+C in the terminal it was started from" || return
    xdotool key Return
    sleep 0.3
    kill -INT "$pid"
    expect_exit_0
}

play
fullscreen_and_back
close_by_wm
close_by_wm_in_play
close_by_destroy
close_by_kill
close_by_sigint
close_by_signal TERM
close_by_signal HUP
too_big_a_scale

if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
