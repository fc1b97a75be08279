#!/bin/bash
# The delay a player feels, key press to their own paddle moving in their
# own window, on the window's pixels, under one Xvfb on this machine: local
# play (one window, --sticks keys), then network play, a host and a guest
# in windows on 127.0.0.1 through the test relay at 0, 40 and 100 ms each
# way (no jitter; no loss unless asked).  The right paddle is measured, on the window of
# the one who plays it (the guest in network play): felt_delay_probe holds
# Up or Down (XTest), timestamps it, reads the window's picture until the
# paddle has moved, lets go, waits 100-400 ms, TRIALS times.  The game
# reads the sticks every eighth frame: 0-8 frames (0-114 ms) of any delay
# are the game's own.  Also the measured window's CPU and, in network play,
# how often each side went back to correct a guess, each side's input delay
# (the first, and every one it went to as it followed the round trip), and
# how each window's machine kept to the wall clock: its slips, and its
# machine time against the wall clock's from the game's start (the guest's
# line saying who plays where) to its end, as a share of 70 frames a second,
# and what the guest's title says at the end;
# and how often each window stood still for the other's inputs longer than
# 50 ms (a wait the player sees) and the longest such wait.
#   felt_delay_bench.sh [PELIXORN_BINARY [UDP_RELAY_BINARY [FELT_DELAY_PROBE]]]
#     (defaults: build-test/pelixorn, build-test/tests/udp_relay,
#      build-test/bench/felt_delay_probe)
#   PELIXORN_BENCH_TRIALS=N (30) trials a case; PELIXORN_BENCH_DELAYS="0 40 100"
#   the relay's delays each way, in ms; PELIXORN_BENCH_INPUT_DELAY=N both
#   players' --input-delay (unset: each side's follows the round trip);
#   PELIXORN_BENCH_LOSS=SHARE (0) of the datagrams the relay loses,
#   PELIXORN_BENCH_JITTER=MS (0) it adds at most.
# Not a test: it prints figures.
set -u
bin=$(readlink -f "${1:-build-test/pelixorn}")
relay=$(readlink -f "${2:-build-test/tests/udp_relay}")
probe=$(readlink -f "${3:-build-test/bench/felt_delay_probe}")
here=$(cd "$(dirname "$0")" && pwd)
trials=${PELIXORN_BENCH_TRIALS:-30}
delays=${PELIXORN_BENCH_DELAYS:-0 40 100}
loss=${PELIXORN_BENCH_LOSS:-0}
jitter=${PELIXORN_BENCH_JITTER:-0}
case $loss in 0 | 0.[0-9] | 0.[0-9][0-9] | 0.[0-9][0-9][0-9] | 1) ;; *) echo "PELIXORN_BENCH_LOSS: a share, 0 to 1 (0.05)" >&2; exit 2 ;; esac
case $jitter in '' | *[!0-9]*) echo "PELIXORN_BENCH_JITTER: milliseconds, a whole number" >&2; exit 2 ;; esac
case $trials in '' | *[!0-9]* | 0) echo "PELIXORN_BENCH_TRIALS: a number of trials, 1 or more" >&2; exit 2 ;; esac
fixed=()
if [ -n "${PELIXORN_BENCH_INPUT_DELAY+set}" ]; then
    case $PELIXORN_BENCH_INPUT_DELAY in '' | *[!0-9]*) echo "PELIXORN_BENCH_INPUT_DELAY: a number of frames" >&2; exit 2 ;; esac
    fixed=(--input-delay "$PELIXORN_BENCH_INPUT_DELAY")
fi
for d in $delays; do
    case $d in '' | *[!0-9]*) echo "PELIXORN_BENCH_DELAYS: milliseconds, whole numbers" >&2; exit 2 ;; esac
done
for f in "$bin" "$relay" "$probe"; do
    [ -x "$f" ] || { echo "not found: $f (build the targets pelixorn, udp_relay and felt_delay_probe)" >&2; exit 2; }
done
for tool in Xvfb xauth xdotool; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 2; }
done

. "$here/../tests/xvfb_enter.sh"
work=$(mktemp -d)
xvfb_pid=
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
    stop_xvfb
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
mkdir -p state/pelixorn && : >state/pelixorn/help-seen
export XDG_STATE_HOME="$work/state" SDL_AUDIODRIVER=dummy
# Room for two windows side by side, so that neither hides the other.
start_xvfb 1400x600x24 || exit 1

tck=$(getconf CLK_TCK)
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
window_of() { # PID
    local i w
    for i in $(seq 200); do
        w=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1)
        [ -n "$w" ] && { echo "$w"; return 0; }
        sleep 0.05
    done
    return 1
}
await() { # FILE PATTERN
    local i
    for i in $(seq 200); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    return 1
}
# measure NAME PID WINDOW: the title, a game, the trials on the right
# paddle, 20 a game (a game left alone ends after about 25 s: a key ends it
# first and 'y' starts the next).
measure() {
    local name=$1 pid=$2 w=$3 c0 c1 t0 t1 left=$trials n batch=0
    xdotool windowfocus --sync "$w" 2>/dev/null
    sleep 0.5
    xdotool key Return
    sleep 0.5
    xdotool key space
    # Who plays where is said over the top of the picture for a few seconds.
    sleep 4
    c0=$(ticks "$pid")
    t0=$(date +%s%N)
    : >"$name.probe"
    while [ "$left" -gt 0 ]; do
        n=$((left < 20 ? left : 20))
        if [ "$batch" -gt 0 ]; then
            xdotool key x
            sleep 0.5
            xdotool key y
            sleep 0.5
            xdotool key space
            sleep 0.5
        fi
        "$probe" "$w" right "$n" "$(($$ + batch))" >>"$name.probe"
        left=$((left - n))
        batch=$((batch + 1))
    done
    t1=$(date +%s%N)
    c1=$(ticks "$pid")
    local cpu=$(((c1 - c0) * 1000000000000 / tck / (t1 - t0)))
    # The figures of all the trials together.
    local felt
    felt=$(awk '$1 == "delay" { print $2 }' "$name.probe" | sort -n | awk -v st="$(grep -c '^stuck' "$name.probe")" \
        -v lo="$(grep -c '^lost' "$name.probe")" '{ n++; s += $1; q += $1 * $1; v[n] = $1 }
        END {
            if (!n) { print "no figures"; exit }
            m = s / n; sd = n > 1 ? sqrt((q - n * m * m) / (n - 1)) : 0
            printf "%d trials, mean %.1f ms, sd %.1f ms, min / median / max %.1f / %.1f / %.1f ms, %d stuck, %d lost",
                n, m, sd, v[1], v[int(n / 2) + 1], v[n], st, lo
        }')
    printf '%-26s %s; CPU %d.%d %% of a core\n' "$name:" "${felt:-no figures}" $((cpu / 10)) $((cpu % 10))
}

# Local play: one window, both sticks on the keyboard.
"$bin" --scale 2 --sticks keys 2>local.err &
lp=$!
pids+=("$lp")
w=$(window_of "$lp") || { echo "the local window did not come: $(cat local.err)"; exit 1; }
measure "local" "$lp" "$w"
kill -TERM "$lp" 2>/dev/null
wait "$lp" 2>/dev/null

port=$((20000 + $$ % 20000))
for d in $delays; do
    port=$((port + 2))
    started=$(date +%s%N)
    "$bin" --report-corrections --report-pace "${fixed[@]}" --scale 2 --sticks keys --host "127.0.0.1:$port" 2>"host.$d.err" &
    hp=$!
    pids+=("$hp")
    hw=$(window_of "$hp") || { echo "the host's window did not come: $(cat "host.$d.err")"; exit 1; }
    xdotool windowmove "$hw" 720 0
    "$relay" "$port" --delay "$d" --jitter "$jitter" --loss "$loss" --seconds 600 --packets 100000000 >"relay.$d.out" 2>&1 &
    rp=$!
    pids+=("$rp")
    await "relay.$d.out" '^relay 127' || { echo "the relay did not start: $(cat "relay.$d.out")"; exit 1; }
    target=$(sed -n 's/^relay 127\.0\.0\.1:\([0-9]*\)$/\1/p' "relay.$d.out")
    "$bin" --report-corrections --report-pace "${fixed[@]}" --scale 2 --sticks keys --join "127.0.0.1:$target" 2>"guest.$d.err" &
    gp=$!
    pids+=("$gp")
    await "guest.$d.err" "playing the right paddle" || { echo "no game at $d ms: $(cat "guest.$d.err")"; exit 1; }
    began=$(date +%s%N)
    gw=$(window_of "$gp") || { echo "the guest's window did not come"; exit 1; }
    xdotool windowmove "$gw" 0 0
    # The host's window CPU over the same time, beside the guest's.
    hc0=$(ticks "$hp")
    ht0=$(date +%s%N)
    measure "network, $d ms each way$([ "$loss" = 0 ] || echo ", $loss lost")" "$gp" "$gw"
    hc1=$(ticks "$hp")
    ht1=$(date +%s%N)
    hcpu=$(((hc1 - hc0) * 1000000000000 / tck / (ht1 - ht0)))
    ended=$(date +%s%N)
    gtitle=$(xdotool getwindowname "$gw" 2>/dev/null)
    kill -TERM "$gp" 2>/dev/null
    wait "$gp" 2>/dev/null
    kill -TERM "$hp" 2>/dev/null
    wait "$hp" 2>/dev/null
    kill "$rp" 2>/dev/null
    wait "$rp" 2>/dev/null
    run_s=$((($(date +%s%N) - started) / 1000000000))
    gcorr=$(sed -n 's/^pelixorn: \([0-9]*\) corrections.*/\1/p' "guest.$d.err")
    hcorr=$(sed -n 's/^pelixorn: \([0-9]*\) corrections.*/\1/p' "host.$d.err")
    gagain=$(sed -n 's/.*the most ticks played again at once \([0-9]*\).*/\1/p' "guest.$d.err")
    hagain=$(sed -n 's/.*the most ticks played again at once \([0-9]*\).*/\1/p' "host.$d.err")
    # The delays a side went to: the first, then each change, "0 14 29 ms".
    delays_of() { sed -n 's/.*input delay \([0-9]*\) ms.*/\1/p' "$1" | tr '\n' ' ' | sed 's/ $//'; }
    # Its pace: "N slips, P % of 70 frames a second", machine time against
    # the wall clock's since the game began.
    pace_of() {
        sed -n 's/^pelixorn: pace: \([0-9]*\) slips, machine time \([0-9]*\) us.*/\1 \2/p' "$1" |
            awk -v wall="$(((ended - began) / 1000))" '{ printf "%d slips, %.1f %% of 70 frames a second", $1, 100 * $2 / wall }'
    }
    printf '%-26s corrections: guest %s, host %s; the most ticks played again: guest %s, host %s; input delay: guest %s ms, host %s ms; the host window CPU %d.%d %%\n' "" \
        "${gcorr:-?}" "${hcorr:-?}" "${gagain:-?}" "${hagain:-?}" "$(delays_of "guest.$d.err")" "$(delays_of "host.$d.err")" \
        $((hcpu / 10)) $((hcpu % 10))
    printf '%-26s pace over %d s: guest %s; host %s\n' "" $(((ended - began) / 1000000000)) \
        "$(pace_of "guest.$d.err")" "$(pace_of "host.$d.err")"
    printf '%-26s the guest'"'"'s title at the end: %s\n' "" "${gtitle:-?}"
    # The waits each window stood still for the other's inputs, a minute
    # of the run (the windows' start to their end).
    waits() { # ERR
        sed -n 's/.*the longest wait for the other machine \([0-9]*\) ms, \([0-9]*\) waits over.*/\2 \1/p' "$1" |
            awk -v s="$run_s" '{ printf "%.1f a minute (%d in %d s), the longest %d ms", (s > 0 ? $1 * 60 / s : 0), $1, s, $2 }'
    }
    printf '%-26s waits over 50 ms: guest %s; host %s\n' "" "$(waits "guest.$d.err")" "$(waits "host.$d.err")"
done
