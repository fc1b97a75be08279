#!/bin/bash
# Watching a network game in the real window on a virtual X display, as a
# watcher who comes late sees it: the host plays headless, the guest in a
# window at the clock's pace, and the watcher comes some seconds into the
# game.  It runs what it missed at full speed, then plays along: it ends
# with the game, not as many seconds after it as it came late, and its
# trace is the players'.  The windows' titles say how many watch.
#   net_watch_xvfb.sh PELIXORN_BINARY
# Exits 77 (skipped) when the X tools are not installed.
set -eu

bin=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)

if [ "${2:-}" != --inside ]; then
    . "$here/xvfb_enter.sh"
    skip_without xvfb-run xdotool
    run_in_xvfb 1024x768x24 "$here/net_watch_xvfb.sh" "$bin"
fi

. "$here/xvfb_game.sh"
export SDL_AUDIODRIVER=dummy

# The game: the title left, a match with both paddles moving, ended by a
# key some 26 s in, no other game, the farewell left.
cat >host.script <<'S'
at 1s key Enter
at 2s key Space
at 2.5s stick A y -1
at 3.2s stick A y 0
at 4.1s stick A x 1
at 4.6s stick A x 0
at 9s stick A y 1
at 11s stick A y 0
at 17s stick A y -1
at 18.5s stick A y 0
at 24s key x
at 25s key n
at 26s key Enter
S
others=()
trap 'for p in "${others[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
"$bin" --headless --script host.script --host 127.0.0.1:0 --trace host.trace >host.log 2>&1 &
host=$!
others+=("$host")
i=0
until grep -q "waiting for the other player on port" host.log; do
    i=$((i + 1))
    [ "$i" -lt 200 ] || { echo "FAIL: the host gave no port: $(cat host.log)"; exit 1; }
    sleep 0.05
done
port=$(sed -n 's/.*waiting for the other player on port \([0-9]*\).*/\1/p' host.log | head -n 1)
# The guest's window sets the pace of the game: the host runs ahead of it
# only so far.
# A window of the game: NAME, then its options; NAME's process in $NAME,
# its window in ${NAME}_win, its trace in NAME.trace.
open_window() {
    local name=$1
    shift
    "$bin" --scale 1 "$@" --trace "$name.trace" >"$name.log" 2>&1 &
    pid=$!
    others+=("$pid")
    printf -v "$name" '%s' "$pid"
    await_window
    printf -v "${name}_win" '%s' "$win"
}
open_window guest --join "127.0.0.1:$port"
await "the game" grep -q "playing with" host.log
# Some 12 s of the game go by before the watcher comes.
sleep 12
open_window watcher --watch "127.0.0.1:$port"
pid=$guest
# Both windows say how many watch, as a second watcher comes and goes.
titled() { # N
    xdotool getwindowname "$guest_win" | grep -q ", $1 watching" &&
        xdotool getwindowname "$watcher_win" | grep -q ", $1 watching"
}
await "the windows' titles saying one watches" titled 1
"$bin" --headless --watch "127.0.0.1:$port" >passing.log 2>&1 &
passing=$!
others+=("$passing")
await "the windows' titles saying two watch" titled 2
kill -TERM "$passing"
wait "$passing" || fail "the passing watcher ended with status $?: $(cat passing.log)"
await "the windows' titles saying one watches again" titled 1
# The game ends, and the watcher soon after: it caught up with the game
# (it says so below) rather than playing along as late as it came.
pid=$host
i=0
while kill -0 "$host" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -lt 600 ] || fail "the game did not end"
    sleep 0.1
done
wait "$host" || fail "the host ended with status $?: $(cat host.log)"
i=0
while kill -0 "$watcher" 2>/dev/null; do
    i=$((i + 1))
    [ "$i" -lt 600 ] || { pid=$watcher; fail "the watcher did not end after the game: $(cat watcher.log)"; }
    sleep 0.1
done
wait "$watcher" || fail "the watcher ended with status $?: $(cat watcher.log)"
grep -q "catching up with the game" watcher.log || fail "the watcher did not say it was catching up"
grep -q "caught up with the game" watcher.log || fail "the watcher did not say it had caught up"
pid=$guest
await_end
cmp -s host.trace guest.trace || fail "the players' traces differ"
cmp -s host.trace watcher.trace || fail "the watcher's trace is not the players'"
grep -q '"Another game perhaps (y/n)?"' watcher.trace || fail "the watcher did not see the game end"
echo "the late watcher caught up and ended with the game: $(grep "caught up" watcher.log)"
