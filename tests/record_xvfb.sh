#!/bin/sh
# A game played in the real window on a virtual X display and recorded,
# then replayed on the headless machine: the two runs give the same trace
# and the same last picture, byte for byte.  Keys and keyboard sticks are
# pressed and held at odd moments; a y at the prompt, a second game ended by
# a key, the farewell left by a key.  A recording of text mode replays in
# text mode there too.
#   record_xvfb.sh PELIXORN_BINARY
# Exits 77 (skipped) when the X tools are not installed.
set -eu

bin=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)

if [ "${2:-}" != --inside ]; then
    . "$here/xvfb_enter.sh"
    skip_without Xvfb xauth xprop xdotool
    run_in_xvfb 1024x768x24 "$here/record_xvfb.sh" "$bin"
fi

. "$here/xvfb_game.sh"

SDL_AUDIODRIVER=dummy "$bin" --sticks keys,keys --scale 2 --report-pace --record rec.script \
    --trace window.trace --shot-at-end window.png >game.log 2>&1 &
pid=$!
await_window
sleep 0.7
key() { xdotool key "$1"; sleep "$2"; }
hold() { xdotool keydown "$1"; sleep "$2"; xdotool keyup "$1"; sleep 0.13; }
key Return 0.55            # the title
key space 0.83             # the first game starts
hold s 0.61                # the left paddle down
hold Up 0.37               # the right paddle up
hold d 0.29
xdotool keydown w; sleep 0.21; xdotool keydown s; sleep 0.19; xdotool keyup w; sleep 0.11; xdotool keyup s
sleep 1.3
key x 0.9                  # ends the game
key y 0.7                  # another one
key Return 0.6
hold Left 0.44
key Escape 0.8             # ends the second game
key n 0.6                  # no more
key Return 0.5             # leaves the farewell
await_end

grep -q "key code 13" rec.script || fail "no Enter in the recording"
grep -q "stick A y 100000ohm" rec.script || fail "no stick A push in the recording"
grep -q "stick B y 0ohm" rec.script || fail "no stick B push in the recording"

replays_headless window
grep -q '"We have a Winner"\|Another game' window.trace || fail "the trace holds no prompt"

# The recording played back in the window, at real speed: the same trace
# again; and a recording cut short stops its replay with status 3.
SDL_AUDIODRIVER=dummy "$bin" --replay rec.script --scale 2 --trace window-replay.trace >replay-window.log 2>&1 ||
    fail "the window's replay ended with status $?: $(cat replay-window.log)"
cmp -s window.trace window-replay.trace || {
    diff window.trace window-replay.trace | head -20
    fail "the window's replay differs from the recorded run"
}
grep -v ' end$' rec.script | head -n 4 >cut.script  # the title's key only
st=0
SDL_AUDIODRIVER=dummy "$bin" --replay cut.script --scale 2 >cut.log 2>&1 || st=$?
[ "$st" -eq 3 ] || fail "a cut recording's replay ended with status $st, not 3: $(cat cut.log)"
grep -q "the recording has run out" cut.log || fail "no message for a cut recording: $(cat cut.log)"
# A recording made in text mode replays in text mode, display or not: the
# same game as on the headless machine, trace for trace.
printf 'display text\nat 0.2s key Enter\nat 0.4s key x\nat 1s key x\nat 1.3s key n\nat 1.5s key Enter\n' >text.script
"$bin" --headless --script text.script --trace text-headless.trace >/dev/null 2>&1 || fail "the text recording headless"
SDL_AUDIODRIVER=dummy "$bin" --replay text.script --trace text-replay.trace </dev/null >text-replay.log 2>&1 ||
    fail "the text recording's replay ended with status $?: $(cat text-replay.log)"
cmp -s text-headless.trace text-replay.trace || fail "the text recording's replay is not the game it recorded"
sed -n 's/^pelixorn: pace: /pace of the recorded run: /p' game.log
echo "recorded $(grep -c '^at' rec.script) inputs; the replays match"
