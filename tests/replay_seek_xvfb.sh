#!/bin/sh
# A recording replayed in the real window on a virtual X display, moved in:
# Right goes 5 s on, Left 5 s back, and the title tells where the replay
# is.  Wherever it was moved, the replay ends as the recording does, with
# the same last picture as the recorded run.
#   replay_seek_xvfb.sh PELIXORN_BINARY SOURCE_DIR
# Exits 77 (skipped) when the X tools are not installed.
set -eu

bin=$(readlink -f "$1")
src=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)

if [ "${3:-}" != --inside ]; then
    . "$here/xvfb_enter.sh"
    skip_without xvfb-run xdotool
    run_in_xvfb 1024x768x24 "$here/replay_seek_xvfb.sh" "$bin" "$src"
fi

. "$here/xvfb_game.sh"

# A whole game to the winner, recorded headless (62 s of machine time).
pid=$$
"$bin" --headless --script "$src/examples/to-the-winner.script" --record rec.script --shot-at-end recorded.png \
    >rec.log 2>&1 || fail "the recorded run ended with status $?: $(cat rec.log)"

SDL_AUDIODRIVER=dummy "$bin" --replay rec.script --scale 2 --shot-at-end window.png >game.log 2>&1 &
pid=$!
await_window
title() { xdotool getwindowname "$win"; }
says() { title | grep -q "$1"; }
await "the replay's place in the title" says "replay 0:0. of 1:02"
for i in 1 2 3 4 5 6 7 8; do xdotool key Right; sleep 0.1; done
await "the replay 40 s on" says "replay 0:4[0-9] of 1:02"
xdotool key Left
sleep 0.3
says "replay 0:3[5-9]\|replay 0:4[0-4]" || fail "Left did not go 5 s back: $(title)"
xdotool key Right
xdotool key f
await_end
cmp -s recorded.png window.png || fail "the replay moved in ends on another picture"
echo "moved in the replay and back; it ended as recorded"
