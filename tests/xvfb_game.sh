# Sourced inside the virtual display by the tests that play the real
# window ($here is the tests folder): a game started in the background has its pid in $pid.
#   fail MESSAGE            stops the game and the test
#   await WHAT COMMAND...   waits (bounded) for COMMAND while the game runs
#   await_window            the game's window in $win, focused
#   await_end               waits (bounded) for the game to end; fails on a
#                           status other than 0
#   replays_headless NAME   the recording rec.script played headless gives
#                           NAME.trace and NAME.png again, byte for byte
fail() {
    echo "FAIL: $*"
    kill "$pid" 2>/dev/null || true
    exit 1
}
await() {
    what=$1
    shift
    i=0
    until "$@"; do
        kill -0 "$pid" 2>/dev/null || fail "the game ended while waiting for $what"
        i=$((i + 1))
        [ "$i" -lt 300 ] || fail "no $what"
        sleep 0.1
    done
}
find_window() { win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1) && [ -n "$win" ]; }
await_window() {
    await "game window" find_window
    xdotool mousemove --window "$win" 20 20
    xdotool windowfocus "$win" 2>/dev/null || true
}
await_end() {
    i=0
    while kill -0 "$pid" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -lt 300 ] || fail "the game did not end"
        sleep 0.1
    done
    wait "$pid" || fail "the windowed run ended with status $?: $(cat game.log 2>/dev/null)"
}
replays_headless() {
    "$bin" --headless --script rec.script --trace replay.trace --shot-at-end replay.png >replay.log 2>&1 ||
        fail "the replay ended with status $?: $(cat replay.log)"
    cmp -s "$1.trace" replay.trace || {
        diff "$1.trace" replay.trace | head -20
        fail "the replay's trace differs from the window's"
    }
    cmp -s "$1.png" replay.png || fail "the replay's last picture differs from the window's"
}

# The sanitizer build's libraries (X11, Mesa, D-Bus) keep some memory to the
# end; that is theirs, not the game's.
LSAN_OPTIONS="suppressions=$here/window_lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
