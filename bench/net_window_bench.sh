#!/bin/bash
# The CPU of a networked game in the window beside a local one, under one
# Xvfb on this machine: a host and a guest on 127.0.0.1, the guest's keys
# sent by xdotool, the host's utime + stime over the play; then one window
# alone, the same way.  Also the input delay the link chose.
#   net_window_bench.sh [PELIXORN_BINARY]     (default: build-test/pelixorn)
# Not a test: it prints figures.
set -u
bin=$(readlink -f "${1:-build-test/pelixorn}")
here=$(cd "$(dirname "$0")" && pwd)
play_s=${PELIXORN_BENCH_PLAY_S:-10}
if [ "${2:-}" != --inside ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cd "$work" || exit 1
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$here/net_window_bench.sh" "$bin" --inside
fi
tck=$(getconf CLK_TCK)
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
window_of() {
    local i w
    for i in $(seq 200); do
        w=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1)
        [ -n "$w" ] && { echo "$w"; return; }
        sleep 0.05
    done
}
# play PID_TO_MEASURE PID_TO_TYPE_TO: the title, a game, play_s of it.
play() {
    local w
    w=$(window_of "$2")
    xdotool windowfocus --sync "$w" 2>/dev/null
    sleep 0.5
    xdotool key Return; sleep 0.5; xdotool key space; sleep 1
    local c0 c1
    c0=$(ticks "$1"); sleep "$play_s"; c1=$(ticks "$1")
    echo $(((c1 - c0) * 10000 / tck / play_s))
}
port=$((20000 + $$ % 20000))
SDL_AUDIODRIVER=dummy "$bin" --host "127.0.0.1:$port" --sticks keys 2>host.err &
hp=$!
sleep 0.5
SDL_AUDIODRIVER=dummy "$bin" --join "127.0.0.1:$port" --sticks keys 2>guest.err &
gp=$!
net=$(play "$hp" "$gp")
kill -TERM "$gp" "$hp" 2>/dev/null
wait 2>/dev/null
delay=$(sed -n 's/.*input delay \([0-9]*\) frames.*/\1/p' host.err)
SDL_AUDIODRIVER=dummy "$bin" --sticks keys 2>local.err &
lp=$!
loc=$(play "$lp" "$lp")
kill -TERM "$lp" 2>/dev/null
wait 2>/dev/null
printf 'networked window (the host): %d.%02d %% of one core; local window: %d.%02d %%; over %d s of play\n' \
    $((net / 100)) $((net % 100)) $((loc / 100)) $((loc % 100)) "$play_s"
echo "input delay on loopback: ${delay:-?} frames ($(( ${delay:-0} * 1000 / 70 )) ms)"
