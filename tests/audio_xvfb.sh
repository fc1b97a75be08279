#!/bin/bash
# The real window's sound: a game left to play itself in a window on a
# virtual X display, with SDL's disk driver for the audio device and --wav.
# Once the right-hand player has won, both what the device was given and the
# --wav capture must hold the bounce blips and then the victory tune.
#   audio_xvfb.sh PELIXORN_BINARY SOUND_CHECK
# Exits 77 (skipped) when Xvfb or xdotool are not installed.
set -u

bin=$(readlink -f "$1")
check=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)

if [ "${3:-}" != --inside ]; then
    . "$here/xvfb_enter.sh"
    skip_without Xvfb xauth xprop xdotool
    run_in_xvfb 1024x768x24 "$here/audio_xvfb.sh" "$bin" "$check"
fi

# ---- inside the display, in a directory of our own

if [ -f "$here/window_lsan.supp" ]; then
    LSAN_OPTIONS="suppressions=$here/window_lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
    export LSAN_OPTIONS
fi
SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=device.raw "$bin" --wav played.wav >game.log 2>&1 &
pid=$!

fail() {
    echo "FAIL: $*"
    echo "--- the game's output:"
    cat game.log
    kill -9 "$pid" 2>/dev/null
    exit 1
}

win=
for _ in $(seq 100); do
    win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
    [ -n "$win" ] && break
    kill -0 "$pid" 2>/dev/null || fail "the game ended before its window came"
    sleep 0.1
done
[ -n "$win" ] || fail "no game window"
xdotool windowfocus --sync "$win" 2>/dev/null
sleep 0.5
xdotool key Return
sleep 0.5
xdotool key space

# A game to 20 points takes some 40 s; the tune is over 2 s after.
heard=
for _ in $(seq 120); do
    sleep 1
    kill -0 "$pid" 2>/dev/null || fail "the game ended during play"
    if "$check" --raw device.raw >/dev/null; then
        heard=yes
        break
    fi
done
[ -n "$heard" ] || { "$check" --raw device.raw; fail "the device was not given the blips and the tune"; }

xdotool key n
sleep 0.3
xdotool key space
status=
for _ in $(seq 100); do
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        status=$?
        break
    fi
    sleep 0.1
done
[ -n "$status" ] || fail "the game did not end"
[ "$status" -eq 0 ] || fail "the game ended with status $status"
if grep -q -E "Sanitizer|runtime error" game.log; then fail "sanitizer report"; fi

"$check" --raw device.raw || fail "what the device was given"
"$check" played.wav || fail "the --wav capture"
echo "ok"
