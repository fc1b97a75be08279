#!/bin/sh
# A game played in the real window with a virtual gamepad in socket A (moved
# by the program that runs the game) and recorded, then replayed on the
# headless machine to the same trace and the same last picture.
#   pad_record_xvfb.sh VIRTUAL_PAD_GAME_BINARY PELIXORN_BINARY
# Exits 77 (skipped) when the X tools are not installed.
set -eu

game=$(readlink -f "$1")
bin=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)

if [ "${3:-}" != --inside ]; then
    . "$here/xvfb_enter.sh"
    skip_without Xvfb xauth xprop xdotool
    run_in_xvfb 1024x768x24 "$here/pad_record_xvfb.sh" "$game" "$bin"
fi

. "$here/xvfb_game.sh"

SDL_AUDIODRIVER=dummy "$game" --sticks pad,keys --scale 2 --record rec.script --trace window.trace \
    --shot-at-end window.png >game.log 2>&1 &
pid=$!
await_window
sleep 0.6
xdotool key Return; sleep 0.5      # the title
xdotool key space; sleep 4.5       # the game, while the pad moves
xdotool key x; sleep 0.6           # ends it
xdotool key n; sleep 0.5
xdotool key Return
await_end

grep -q "stick A y 0ohm" rec.script || fail "the pad's push up is not in the recording: $(cat rec.script)"
grep -q "stick A x 100000ohm" rec.script || fail "the pad's D-pad press is not in the recording"
replays_headless window
echo "recorded $(grep -c '^at' rec.script) inputs from keys and a pad; the replay matches"
