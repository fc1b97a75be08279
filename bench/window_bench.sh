#!/bin/bash
# The real window's costs, under Xvfb at the default size (960 x 720):
#   - launch: from starting the program to the title on the screen, the
#     median of several starts.  The program says when its first key wait
#     has the picture shown (PELIXORN_REPORT_TITLE=1: a line on stderr with
#     the wall clock), and the title is that first key wait;
#   - CPU: utime + stime from /proc/PID/stat over 10 s of play, as a share
#     of one core;
#   - peak memory: VmHWM from /proc/PID/status after the play.
#   window_bench.sh [PELIXORN_BINARY]     (default: build/pelixorn)
# Not a test: it prints figures and the targets beside them.
set -u

bin=$(readlink -f "${1:-build/pelixorn}")
here=$(cd "$(dirname "$0")" && pwd)
starts=${PELIXORN_BENCH_STARTS:-7}
play_s=${PELIXORN_BENCH_PLAY_S:-10}

if [ "${2:-}" != --inside ]; then
    for tool in xvfb-run Xvfb xdotool; do
        command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed"; exit 1; }
    done
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cd "$work" || exit 1
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$here/window_bench.sh" "$bin" --inside
fi

tck=$(getconf CLK_TCK)

await_window() {
    local i
    for i in $(seq 200); do
        win=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -n 1)
        [ -n "$win" ] && return 0
        sleep 0.05
    done
    echo "no window"
    exit 1
}

stop() {
    kill -TERM "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
}

# ---- launch to title
launches=()
for _ in $(seq "$starts"); do
    rm -f err.txt
    t0=${EPOCHREALTIME/./}
    PELIXORN_REPORT_TITLE=1 "$bin" 2>err.txt &
    pid=$!
    for _ in $(seq 200); do
        grep -q "first key wait shown" err.txt 2>/dev/null && break
        sleep 0.02
    done
    shown=$(sed -n 's/.*first key wait shown at \([0-9]*\) us since the epoch.*/\1/p' err.txt)
    stop
    [ -n "$shown" ] || { echo "the title was not reported"; cat err.txt; exit 1; }
    launches+=($((shown - t0)))
    sleep 0.2
done
sorted=($(printf '%s\n' "${launches[@]}" | sort -n))
median=${sorted[$((${#sorted[@]} / 2))]}
echo "launch to title: median $((median / 1000)).$(printf '%03d' $((median % 1000))) ms of $starts starts" \
    "(all, us: ${launches[*]})  target <= 150 ms"

# ---- a game: CPU over the play, then peak memory
"$bin" 2>err.txt &
pid=$!
await_window
xdotool windowfocus --sync "$win" 2>/dev/null
sleep 0.5
xdotool key Return
sleep 0.5
xdotool key x
sleep 1
ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
c0=$(ticks)
t0=${EPOCHREALTIME/./}
sleep "$play_s"
c1=$(ticks)
t1=${EPOCHREALTIME/./}
hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
rss=$(awk '/VmRSS/ { print $2 }' "/proc/$pid/status")
kill -0 "$pid" 2>/dev/null || { echo "the game ended during the play"; exit 1; }
stop
# CPU share in hundredths of a per cent, from ticks and microseconds.
share=$(((c1 - c0) * 100 * 100 * 1000000 / tck / (t1 - t0)))
echo "CPU during play: $((share / 100)).$(printf '%02d' $((share % 100)))% of one core over $(((t1 - t0) / 1000)) ms" \
    "($((c1 - c0)) ticks of 1/$tck s)  target <= 3%"
echo "peak memory (VmHWM): $((hwm / 1024)).$(printf '%01d' $(((hwm % 1024) * 10 / 1024))) MB (VmRSS at the end" \
    "$((rss / 1024)) MB)  target <= 40 MB"
