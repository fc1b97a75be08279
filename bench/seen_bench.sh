#!/bin/bash
# What a player sees of the other player in network play: a host and a
# guest in windows, each on an X display of its own (Xvfb: each window has
# the keyboard to itself), through the test relay on 127.0.0.1, random
# stick keys about twice a second on both sides (bench/seen_probe.cpp,
# which also logs both paddles from each window's pixels every ~7 ms), and
# per window (bench/seen_count.py): the visible corrections of the other's
# paddle a minute of play (snapped back, or a jump of more than one step)
# and the largest jump, the freezes over 50 ms in play; then each side's
# pace (--report-pace), the input delays it went to, its title at the end
# (which says the delay it chose), and its own count of corrections and of
# waits (--report-corrections).
#   seen_bench.sh [PELIXORN [UDP_RELAY [SEEN_PROBE [PELIXORN_BEFORE]]]]
#     (defaults: build-test/pelixorn, build-test/tests/udp_relay,
#      build-test/bench/seen_probe; with PELIXORN_BEFORE, each run is made
#      with the one build and then with the other, alternating)
#   PELIXORN_BENCH_SECONDS=N (60) a run's length of play;
#   PELIXORN_BENCH_RUNS=N (3) runs a case;
#   PELIXORN_BENCH_CASES="40 100 40/0.05 250" the cases: the relay's delay
#   each way in ms, /the share of datagrams it loses;
#   PELIXORN_BENCH_JITTER=MS (0) the relay's jitter;
#   PELIXORN_BENCH_LOGS=DIR (none) where to keep each run's logs.
# Not a test: it prints figures.
set -u
bin=$(readlink -f "${1:-build-test/pelixorn}")
relay=$(readlink -f "${2:-build-test/tests/udp_relay}")
probe=$(readlink -f "${3:-build-test/bench/seen_probe}")
before=
[ -n "${4:-}" ] && before=$(readlink -f "$4")
here=$(cd "$(dirname "$0")" && pwd)
seconds=${PELIXORN_BENCH_SECONDS:-60}
runs=${PELIXORN_BENCH_RUNS:-3}
cases=${PELIXORN_BENCH_CASES:-40 100 40/0.05 250}
jitter=${PELIXORN_BENCH_JITTER:-0}
case $seconds in '' | *[!0-9]* | 0) echo "PELIXORN_BENCH_SECONDS: seconds, 1 or more" >&2; exit 2 ;; esac
[ "$seconds" -le 3600 ] || { echo "PELIXORN_BENCH_SECONDS: at most 3600" >&2; exit 2; }
case $runs in '' | *[!0-9]* | 0) echo "PELIXORN_BENCH_RUNS: a number of runs, 1 or more" >&2; exit 2 ;; esac
[ "$runs" -le 100 ] || { echo "PELIXORN_BENCH_RUNS: at most 100" >&2; exit 2; }
case $jitter in '' | *[!0-9]*) echo "PELIXORN_BENCH_JITTER: milliseconds, a whole number" >&2; exit 2 ;; esac
for c in $cases; do
    d=${c%%/*}
    l=0
    [ "$c" != "$d" ] && l=${c#*/}
    case $d in '' | *[!0-9]*) echo "PELIXORN_BENCH_CASES: '$c': the delay in whole ms, then /a share lost" >&2; exit 2 ;; esac
    case $l in 0 | 0.[0-9] | 0.[0-9][0-9] | 0.[0-9][0-9][0-9] | 1) ;; *) echo "PELIXORN_BENCH_CASES: '$c': a share lost, 0 to 1 (0.05)" >&2; exit 2 ;; esac
done
for f in "$bin" "$relay" "$probe" ${before:+"$before"}; do
    [ -x "$f" ] || { echo "not found: $f (build the targets pelixorn, udp_relay and seen_probe)" >&2; exit 2; }
done
if [ -n "${PELIXORN_BENCH_LOGS:-}" ]; then
    mkdir -p "$PELIXORN_BENCH_LOGS" && PELIXORN_BENCH_LOGS=$(readlink -f "$PELIXORN_BENCH_LOGS") ||
        { echo "PELIXORN_BENCH_LOGS: no directory $PELIXORN_BENCH_LOGS" >&2; exit 2; }
fi
for tool in Xvfb xauth xdotool python3; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

. "$here/../tests/xvfb_enter.sh"
top=$(mktemp -d)
pids=()
xvfbs=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
    for p in "${xvfbs[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
    rm -rf "$top"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
cd "$top" || exit 1
mkdir -p state/pelixorn && : >state/pelixorn/help-seen
export XDG_STATE_HOME="$top/state" SDL_AUDIODRIVER=dummy

# Two displays: start_xvfb keeps its files in $work and sets DISPLAY.
displays=()
auths=()
for n in 1 2; do
    work=$top/x$n
    mkdir -p "$work"
    xvfb_pid=
    start_xvfb 800x600x24 || exit 1
    xvfbs+=("$xvfb_pid")
    displays+=("$DISPLAY")
    auths+=("$XAUTHORITY")
done
on() { # N COMMAND...: run on display N (0 the host's, 1 the guest's)
    local n=$1
    shift
    DISPLAY=${displays[$n]} XAUTHORITY=${auths[$n]} "$@"
}
window_of() { # N PID
    local w
    for _ in $(seq 200); do
        w=$(on "$1" xdotool search --onlyvisible --pid "$2" 2>/dev/null | head -n 1)
        [ -n "$w" ] && { echo "$w"; return 0; }
        sleep 0.05
    done
    return 1
}
await() { # FILE PATTERN
    for _ in $(seq 200); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}
stop() { # PID: asked to end, then waited for (killed after 5 s)
    kill -TERM "$1" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}
# The delays a side went to, the first and each change ("57 71 ms"; an
# older build's in frames).
delays_of() { sed -n 's/.*input delay \([0-9]*\) \(ms\|frames\).*/\1 \2/p' "$1" | awk '{ v = v $1 " "; u = $2 } END { print v u }'; }
pace_of() { # ERR WALL_US
    sed -n 's/^pelixorn: pace: \([0-9]*\) slips, machine time \([0-9]*\) us.*/\1 \2/p' "$1" |
        awk -v wall="$2" '{ printf "%d slips, %.1f %% of 70 frames a second", $1, 100 * $2 / wall }'
}
own_count() { # ERR: the side's own corrections and its waits over 50 ms
    local c w
    c=$(sed -n 's/^pelixorn: \([0-9]*\) corrections.*/\1/p' "$1")
    w=$(sed -n 's/.*the longest wait for the other machine \([0-9]*\) ms, \([0-9]*\) waits over.*/\2 waits, the longest \1 ms/p' "$1")
    echo "${c:-?} corrections, ${w:-? waits}"
}

port=$((20000 + $$ % 20000))
# run BUILD_NAME PELIXORN DELAY LOSS RUN
run() {
    local name=$1 game=$2 d=$3 loss=$4 r=$5 tag="$1.$3.$4.$5" hp gp rp hw gw target began ended hpr gpr
    local report=(--report-corrections --report-pace)
    # An older build says its pace when its environment asks, and counts
    # no corrections.
    "$game" --help 2>&1 | grep -q -- --report-pace || report=()
    port=$((port + 2))
    DISPLAY=${displays[0]} XAUTHORITY=${auths[0]} PELIXORN_REPORT_PACE=1 "$game" "${report[@]}" --scale 2 --sticks keys --host "127.0.0.1:$port" 2>"$tag.host.err" &
    hp=$!
    pids+=("$hp")
    hw=$(window_of 0 "$hp") || { echo "the host's window did not come: $(cat "$tag.host.err")"; return 1; }
    "$relay" "$port" --delay "$d" --jitter "$jitter" --loss "$loss" --seconds $((seconds + 60)) --packets 100000000 >"$tag.relay" 2>&1 &
    rp=$!
    pids+=("$rp")
    await "$tag.relay" '^relay 127' || { echo "the relay did not start: $(cat "$tag.relay")"; return 1; }
    target=$(sed -n 's/^relay 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$tag.relay")
    DISPLAY=${displays[1]} XAUTHORITY=${auths[1]} PELIXORN_REPORT_PACE=1 "$game" "${report[@]}" --scale 2 --sticks keys --join "127.0.0.1:$target" 2>"$tag.guest.err" &
    gp=$!
    pids+=("$gp")
    await "$tag.guest.err" "playing the right paddle" || { echo "no game: $(cat "$tag.guest.err")"; return 1; }
    began=$(date +%s%N)
    gw=$(window_of 1 "$gp") || { echo "the guest's window did not come"; return 1; }
    on 1 xdotool windowfocus --sync "$gw" 2>/dev/null
    sleep 0.5
    on 1 xdotool key Return
    sleep 0.5
    on 1 xdotool key space
    DISPLAY=${displays[0]} XAUTHORITY=${auths[0]} "$probe" "$hw" left "$seconds" $((r * 2 + 1)) >"$tag.host.seen" 2>"$tag.host.probe" &
    hpr=$!
    pids+=("$hpr")
    DISPLAY=${displays[1]} XAUTHORITY=${auths[1]} "$probe" "$gw" right "$seconds" $((r * 2 + 2)) again >"$tag.guest.seen" 2>"$tag.guest.probe" &
    gpr=$!
    pids+=("$gpr")
    wait "$hpr"
    wait "$gpr"
    ended=$(date +%s%N)
    stop "$gp"
    stop "$hp"
    kill "$rp" 2>/dev/null
    wait "$rp" 2>/dev/null
    pids=()
    printf '%s, %s ms each way%s, run %d:\n' "$name" "$d" "$([ "$loss" = 0 ] || echo ", $loss lost")" "$r"
    cat "$tag.host.probe" "$tag.guest.probe"
    python3 "$here/seen_count.py" "$tag.host.seen" "$tag.guest.seen" | sed 's/^/  /'
    local wall=$(((ended - began) / 1000))
    printf '  pace: host %s; guest %s\n' "$(pace_of "$tag.host.err" "$wall")" "$(pace_of "$tag.guest.err" "$wall")"
    printf '  input delay: host %s, guest %s; the titles at the end: host "%s", guest "%s"\n' \
        "$(delays_of "$tag.host.err")" "$(delays_of "$tag.guest.err")" \
        "$(sed -n 's/^t [0-9]* //p' "$tag.host.seen" | tail -n 1)" "$(sed -n 's/^t [0-9]* //p' "$tag.guest.seen" | tail -n 1)"
    printf '  its own count: host %s; guest %s\n' "$(own_count "$tag.host.err")" "$(own_count "$tag.guest.err")"
    [ -z "${PELIXORN_BENCH_LOGS:-}" ] || cp "$tag".* "$PELIXORN_BENCH_LOGS"/
}

for c in $cases; do
    d=${c%%/*}
    loss=0
    [ "$c" != "$d" ] && loss=${c#*/}
    for r in $(seq "$runs"); do
        [ -n "$before" ] && { run before "$before" "$d" "$loss" "$r" || exit 1; }
        run now "$bin" "$d" "$loss" "$r" || exit 1
    done
done
