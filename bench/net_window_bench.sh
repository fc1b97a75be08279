#!/bin/bash
# The CPU of a networked game in the window beside a local one, side by
# side in one Xvfb on this machine and over the same seconds: a host and a
# guest on 127.0.0.1 and a window alone, all three playing at once (keys
# sent by xdotool, no audio device: SDL_AUDIODRIVER=dummy), each one's
# utime + stime (/proc/PID/stat) over the play, and the networked ones'
# as a multiple of the local one's; beside it the scheduler's run time of
# all the program's threads (/proc/PID/task/*/sched, to the nanosecond),
# which clock ticks of 10 ms leave coarse.  Also the input delay the link
# chose.
#   net_window_bench.sh [PELIXORN_BINARY]     (default: build-test/pelixorn)
#   PELIXORN_BENCH_PLAY_S=N   seconds of play measured (default 20)
# Not a test: it prints figures.
set -u
bin=$(readlink -f "${1:-build-test/pelixorn}")
here=$(cd "$(dirname "$0")" && pwd)
play_s=${PELIXORN_BENCH_PLAY_S:-20}
if [ "${2:-}" != --inside ]; then
    for tool in xvfb-run Xvfb xdotool; do
        command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed"; exit 1; }
    done
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cd "$work" || exit 1
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$here/net_window_bench.sh" "$bin" --inside
fi
export SDL_AUDIODRIVER=dummy
tck=$(getconf CLK_TCK)
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null || echo 0; }
run_ns() { cat /proc/"$1"/task/*/sched 2>/dev/null | awk '/se.sum_exec_runtime/ { s += $3 } END { printf "%d", s * 1e6 }'; }
window_of() {
    local i w
    for i in $(seq 200); do
        w=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1)
        [ -n "$w" ] && { echo "$w"; return; }
        sleep 0.05
    done
}
# The title left and a game begun in the window of PID.
start_game() {
    local w
    w=$(window_of "$1")
    [ -n "$w" ] || { echo "no window for $1"; return 1; }
    xdotool windowfocus --sync "$w" 2>/dev/null
    sleep 0.3
    xdotool key Return; sleep 0.5; xdotool key space; sleep 0.3
}
# Percent of one core, two decimals as an integer (1.80 % is 180).
share() { echo $((($2 - $1) * 10000 / tck / play_s)); }
pct() { printf '%d.%02d %%' $(($1 / 100)) $(($1 % 100)); }
times_of() { [ "$2" -gt 0 ] && awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }' || echo "?"; }

port=$((20000 + $$ % 20000))
"$bin" --host "127.0.0.1:$port" --sticks keys 2>host.err &
hp=$!
sleep 0.5
"$bin" --join "127.0.0.1:$port" --sticks keys 2>guest.err &
gp=$!
"$bin" --sticks keys 2>local.err &
lp=$!
start_game "$gp" && start_game "$lp" || { kill -TERM "$gp" "$hp" "$lp" 2>/dev/null; wait; exit 1; }
sleep 1
h0=$(ticks "$hp") g0=$(ticks "$gp") l0=$(ticks "$lp")
hn0=$(run_ns "$hp") gn0=$(run_ns "$gp") ln0=$(run_ns "$lp")
sleep "$play_s"
h1=$(ticks "$hp") g1=$(ticks "$gp") l1=$(ticks "$lp")
hn1=$(run_ns "$hp") gn1=$(run_ns "$gp") ln1=$(run_ns "$lp")
kill -TERM "$gp" "$hp" "$lp" 2>/dev/null
wait 2>/dev/null
host=$(share "$h0" "$h1") guest=$(share "$g0" "$g1") loc=$(share "$l0" "$l1")
# The same from the run times: percent of one core, two decimals.
nshare() { echo $((($2 - $1) / play_s / 100000)); }
hn=$(nshare "$hn0" "$hn1") gn=$(nshare "$gn0" "$gn1") ln=$(nshare "$ln0" "$ln1")
delay=$(sed -n 's/.*input delay \([0-9]*\) ms.*/\1/p' host.err)
echo "over the same $play_s s of play, side by side:"
echo "                               utime + stime              run time"
echo "  local window:                $(pct "$loc") of one core      $(pct "$ln")"
echo "  networked window, the host:  $(pct "$host") ($(times_of "$host" "$loc") x local)   $(pct "$hn") ($(times_of "$hn" "$ln") x)"
echo "  networked window, the guest: $(pct "$guest") ($(times_of "$guest" "$loc") x local)   $(pct "$gn") ($(times_of "$gn" "$ln") x)"
echo "  the goal: a networked window at most 1.1 x local"
echo "input delay on loopback: ${delay:-?} ms"
