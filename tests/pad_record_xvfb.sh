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
    skip_without xvfb-run xdotool
    run_in_xvfb 1024x768x24 "$here/pad_record_xvfb.sh" "$game" "$bin"
fi

fail() {
    echo "FAIL: $*"
    kill "$pid" 2>/dev/null || true
    exit 1
}
LSAN_OPTIONS="suppressions=$here/window_lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS

SDL_AUDIODRIVER=dummy "$game" --sticks pad,keys --scale 2 --record rec.script --trace window.trace \
    --shot-at-end window.png >game.log 2>&1 &
pid=$!
i=0
until win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1) && [ -n "$win" ]; do
    kill -0 "$pid" 2>/dev/null || fail "the game ended before its window showed"
    i=$((i + 1)); [ "$i" -lt 300 ] || fail "no game window"
    sleep 0.1
done
xdotool mousemove --window "$win" 20 20
xdotool windowfocus "$win" 2>/dev/null || true
sleep 0.6
xdotool key Return; sleep 0.5      # the title
xdotool key space; sleep 4.5       # the game, while the pad moves
xdotool key x; sleep 0.6           # ends it
xdotool key n; sleep 0.5
xdotool key Return
i=0
while kill -0 "$pid" 2>/dev/null; do
    i=$((i + 1)); [ "$i" -lt 100 ] || fail "the game did not end"
    sleep 0.1
done
wait "$pid" || fail "the windowed run ended with status $?: $(cat game.log)"

grep -q "stick A y 0ohm" rec.script || fail "the pad's push up is not in the recording: $(cat rec.script)"
grep -q "stick A x 100000ohm" rec.script || fail "the pad's D-pad press is not in the recording"
"$bin" --headless --script rec.script --trace replay.trace --shot-at-end replay.png >replay.log 2>&1 ||
    fail "the replay ended with status $?: $(cat replay.log)"
cmp -s window.trace replay.trace || {
    diff window.trace replay.trace | head -20
    fail "the replay's trace differs from the window's"
}
cmp -s window.png replay.png || fail "the replay's last picture differs from the window's"
echo "recorded $(grep -c '^at' rec.script) inputs from keys and a pad; the replay matches"
