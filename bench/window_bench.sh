#!/bin/bash
# The real window's costs, under Xvfb at the default size (960 x 720):
#   - launch: from starting the program to the title on the screen, the
#     median of several starts.  bench/title_probe.cpp watches the display
#     for the program's window and says when its picture is first there
#     (the wall clock);
#   - CPU over 10 s of play, as a share of one core, at 960 x 720, at
#     1280 x 960 (--scale 4) and in a fullscreen-sized window (--fullscreen
#     on the 1280 x 1024 display), each right after the game beside the
#     floor: bench/sdl_floor.cpp, a bare SDL2 program showing a moving ball
#     in the same way (changed rows, 70 Hz), in the same display.  CPU is
#     the scheduler's run time summed over the program's threads
#     (/proc/PID/task/*/sched, to the nanosecond), with the clock ticks of
#     /proc/PID/stat beside it; the X server's own CPU over the same time is
#     shown too;
#   - peak memory: VmHWM from /proc/PID/status after the play at 960 x 720.
#   window_bench.sh [PELIXORN_BINARY [SDL_FLOOR [TITLE_PROBE]]]
#       (default: build/pelixorn, build/bench/sdl_floor and build/bench/title_probe)
#   PELIXORN_BENCH_ROUNDS=N   game and floor N times each a size (default 1)
#   PELIXORN_BENCH_SIZES="default scale4 fullscreen"   the sizes to measure
#   PELIXORN_BENCH_AUDIO=disk   the game's sound through SDL's disk driver
#       (to /dev/null), for a machine without an audio device: the audio
#       path's CPU is then in the game's figure
# Not a test: it prints figures and the targets beside them.  The figures
# are noisy on a machine that others use: compare game and floor of one run.
set -u

bin=$(readlink -f "${1:-build/pelixorn}")
floor=$(readlink -f "${2:-$(dirname "$bin")/bench/sdl_floor}")
probe=$(readlink -f "${3:-$(dirname "$floor")/title_probe}")
here=$(cd "$(dirname "$0")" && pwd)
starts=${PELIXORN_BENCH_STARTS:-7}
play_s=${PELIXORN_BENCH_PLAY_S:-10}
rounds=${PELIXORN_BENCH_ROUNDS:-1}
sizes=${PELIXORN_BENCH_SIZES:-default scale4 fullscreen}
audio=${PELIXORN_BENCH_AUDIO:-}

if [ "${4:-}" != --inside ]; then
    [ -x "$floor" ] || { echo "no floor program at $floor (build the sdl_floor target)"; exit 1; }
    [ -x "$probe" ] || { echo "no title probe at $probe (build the title_probe target)"; exit 1; }
    for tool in xvfb-run Xvfb xdotool; do
        command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed"; exit 1; }
    done
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cd "$work" || exit 1
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$here/window_bench.sh" "$bin" "$floor" "$probe" --inside
fi

tck=$(getconf CLK_TCK)
# The X server: xvfb-run's other child.
xserver=$(ps -o pid=,comm= --ppid "$PPID" | awk '$2 == "Xvfb" { print $1 }' | head -n 1)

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
[ "$starts" -gt 0 ] && for _ in $(seq "$starts"); do
    t0=${EPOCHREALTIME/./}
    "$bin" 2>err.txt &
    pid=$!
    shown=$("$probe" "$pid" | sed -n 's/^title shown at \([0-9]*\) us since the epoch$/\1/p')
    stop
    [ -n "$shown" ] || { echo "the title was not seen"; cat err.txt; exit 1; }
    launches+=($((shown - t0)))
    sleep 0.2
done
if [ "$starts" -gt 0 ]; then
    sorted=($(printf '%s\n' "${launches[@]}" | sort -n))
    median=${sorted[$((${#sorted[@]} / 2))]}
    echo "launch to title: median $((median / 1000)).$(printf '%03d' $((median % 1000))) ms of $starts starts" \
        "(all, us: ${launches[*]})  target <= 150 ms"
fi

# ---- CPU: the game in play, then the floor, in the same display

# Run time of a process' threads so far, in nanoseconds.
run_ns() {
    cat /proc/"$1"/task/*/sched 2>/dev/null |
        awk '/^se.sum_exec_runtime/ { ms += $3 } END { printf "%.0f\n", ms * 1000000 }'
}
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# A share of one core in hundredths of a per cent, as "1.23".
percent() { printf '%d.%02d' $(($1 / 100)) $(($1 % 100)); }

# Measures the running program $pid over the play; sets cpu (hundredths of
# a per cent of a core), xcpu (the X server's), took (ms), tk (ticks).
measure() {
    local c0 x0 k0 t0 c1 x1 k1 t1
    c0=$(run_ns "$pid")
    x0=$(run_ns "$xserver")
    k0=$(ticks "$pid")
    t0=${EPOCHREALTIME/./}
    sleep "$play_s"
    c1=$(run_ns "$pid")
    x1=$(run_ns "$xserver")
    k1=$(ticks "$pid")
    t1=${EPOCHREALTIME/./}
    kill -0 "$pid" 2>/dev/null || { echo "the program ended during the play"; exit 1; }
    cpu=$(((c1 - c0) * 10 / (t1 - t0)))
    xcpu=$(((x1 - x0) * 10 / (t1 - t0)))
    took=$(((t1 - t0) / 1000))
    tk=$((k1 - k0))
}

size_args() {
    case $1 in
    default) ;;
    scale4) echo --scale 4 ;;
    fullscreen) echo --fullscreen ;;
    esac
}
size_name() {
    case $1 in
    default) echo "960 x 720" ;;
    scale4) echo "1280 x 960" ;;
    fullscreen) echo "fullscreen-sized (1280 x 1024)" ;;
    esac
}

for size in $sizes; do
    target=130 ratio_target=
    [ "$size" = default ] && target=100 ratio_target=", ratio <= 1.15"
    for round in $(seq "$rounds"); do
        if [ -n "$audio" ]; then
            # shellcheck disable=SC2046
            SDL_AUDIODRIVER=$audio SDL_DISKAUDIOFILE=/dev/null "$bin" $(size_args "$size") 2>err.txt &
        else
            # shellcheck disable=SC2046
            "$bin" $(size_args "$size") 2>err.txt &
        fi
        pid=$!
        await_window
        xdotool windowfocus --sync "$win" 2>/dev/null
        sleep 0.5
        xdotool key Return
        sleep 0.5
        xdotool key x
        sleep 1
        measure
        game=$cpu game_x=$xcpu game_tk=$tk game_took=$took
        if [ "$size" = default ] && [ "$round" = 1 ]; then
            hwm=$(awk '/VmHWM/ { print $2 }' "/proc/$pid/status")
            rss=$(awk '/VmRSS/ { print $2 }' "/proc/$pid/status")
        fi
        stop

        # shellcheck disable=SC2046
        "$floor" $(size_args "$size") 2>err.txt &
        pid=$!
        await_window
        sleep 2
        measure
        stop

        ratio=$((cpu > 0 ? game * 100 / cpu : 0))
        echo "CPU at $(size_name "$size") over ${game_took} ms of play: game $(percent "$game")% of one core" \
            "(${game_tk} ticks of 1/$tck s), floor $(percent "$cpu")% (${tk} ticks), ratio $((ratio / 100)).$(printf '%02d' $((ratio % 100)))" \
            " target <= $(percent "$target")%${ratio_target}"
        echo "    the X server meanwhile: $(percent "$game_x")% beside the game, $(percent "$xcpu")% beside the floor"
    done
done
if [ -n "${hwm:-}" ]; then
    echo "peak memory (VmHWM): $((hwm / 1024)).$(printf '%01d' $(((hwm % 1024) * 10 / 1024))) MB (VmRSS at the end" \
        "$((rss / 1024)) MB)  target <= 40 MB"
fi
