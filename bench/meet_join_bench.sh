#!/bin/bash
# Join to play: from the moment the guest's program starts to the moment it
# says "playing with …" (the link met and measured, the game's first frame
# next), a headless host waiting.  Four cases, TRIALS times each:
#   address    --join 127.0.0.1:PORT, no meeting server: the floor
#   loopback   --join CODE --meet 127.0.0.1:PORT, the server on the loopback
#   keep       by the code through two home routers that keep ports
#              (network namespaces, tests/nat_lab.sh): directly, when the
#              two open a direct path
#   random     the same, the guest's router mapping every destination to a
#              port of its own: through the relay
# Prints min / median / max in ms, and the way each case went (the guest's
# status line).  The namespace cases need root and nftables; without them
# they are left out, said so.
#   meet_join_bench.sh [PELIXORN_BINARY [PELIXORN_MEET_BINARY]]
#     (defaults: build-test/pelixorn, build-test/meet/pelixorn-meet)
#   PELIXORN_BENCH_TRIALS=N (20) trials a case.
# Not a test: it prints figures.
set -u
bin=$(readlink -f "${1:-build-test/pelixorn}")
meet=$(readlink -f "${2:-build-test/meet/pelixorn-meet}")
here=$(cd "$(dirname "$0")" && pwd)
trials=${PELIXORN_BENCH_TRIALS:-20}
case $trials in '' | *[!0-9]* | 0) echo "PELIXORN_BENCH_TRIALS: a number of trials, 1 or more" >&2; exit 2 ;; esac
for f in "$bin" "$meet"; do
    [ -x "$f" ] || { echo "not found: $f (build the targets pelixorn and pelixorn-meet)" >&2; exit 2; }
done
. "$here/../tests/nat_lab.sh"
work=$(mktemp -d)
cd "$work" || exit 1
trap 'rm -rf "$work"' EXIT
lab_extra_exit='rm -rf "$work"'

# Each line of standard error with the time it came, in µs.
stamped() {
    local line
    while IFS= read -r line; do printf '%s %s\n' "${EPOCHREALTIME/./}" "$line"; done
}
wait_for() { # FILE PATTERN: at most 20 s
    local i
    for i in $(seq 2000); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.01
    done
    return 1
}
printf 'at 2s end\n' >end.script

# trial CASE RUN_HOST RUN_GUEST SERVER: one join; its time in µs on
# standard output, or nothing.
trial() {
    local name=$1 host_ns=$2 guest_ns=$3 server=$4 target
    : >"$name.host.err"
    if [ -z "$server" ]; then
        $host_ns "$bin" --headless --script end.script --host 127.0.0.1:0 2>"$name.host.err" &
        wait_for "$name.host.err" 'waiting for the other player on port' || return
        target=("127.0.0.1:$(sed -n 's/.*on port \([0-9]*\).*/\1/p' "$name.host.err" | head -n 1)")
    else
        $host_ns "$bin" --headless --script end.script --host --meet "$server" 2>"$name.host.err" &
        wait_for "$name.host.err" '^pelixorn: game code ' || return
        target=("$(sed -n 's/^pelixorn: game code //p' "$name.host.err")" --meet "$server")
    fi
    local hp=$! t0=${EPOCHREALTIME/./}
    { $guest_ns "$bin" --headless --script end.script --join "${target[@]}" 2>&1 >/dev/null | stamped >"$name.guest.err"; } &
    local gp=$!
    wait "$gp"
    wait "$hp"
    local t1
    t1=$(sed -n 's/^\([0-9]*\) pelixorn: playing with.*/\1/p' "$name.guest.err" | head -n 1)
    [ -n "$t1" ] && echo $((t1 - t0))
    sed -n 's/^[0-9]* pelixorn: \(playing with.*\)/\1/p' "$name.guest.err" | head -n 1 >"$name.how"
}

# A meeting server, fresh: where it listens in $server (an address makes
# at most 20 rooms a minute, so that each ten trials have one of their own).
#   start_meet NAME ""|"ip netns exec NS" LISTEN
start_meet() {
    $2 "$meet" --listen "$3" 2>"$1.meet.err" &
    meet_pid=$!
    wait_for "$1.meet.err" 'listening on' || { echo "the meeting server did not start" >&2; exit 1; }
    server=$(sed -n 's/.*listening on \([0-9.]*\):\([0-9]*\).*/\1:\2/p' "$1.meet.err")
    [ "$3" = 0.0.0.0:7668 ] && server=10.0.0.1
}
stop_meet() {
    [ -n "${meet_pid:-}" ] && kill "$meet_pid" && wait "$meet_pid"
    meet_pid=
}

# run CASE RUN_HOST RUN_GUEST [RUN_MEET LISTEN]
run() {
    local name=$1 i
    : >"$name.times"
    for i in $(seq "$trials"); do
        if [ $# -gt 3 ] && [ $((i % 10)) -eq 1 ]; then
            stop_meet
            start_meet "$name" "$4" "$5"
        fi
        trial "$1" "$2" "$3" "${server:-}" >>"$name.times"
    done
    stop_meet
    server=
    sort -n "$name.times" | awk -v name="$name" -v want="$trials" -v how="$(cat "$name.how")" '
        { t[NR] = $1 / 1000 }
        END {
            if (NR == 0) { printf "%-9s no join of %d\n", name, want; exit }
            printf "%-9s %d of %d joined: min %.1f ms, median %.1f ms, max %.1f ms (%s)\n",
                   name, NR, want, t[1], t[int((NR + 1) / 2)], t[NR], how
        }'
}

run address "" ""
run loopback "" "" "" 127.0.0.1:0
for kind in keep random; do
    if ! why=$(lab_usable); then
        echo "$kind: left out: ${why#SKIP: }"
        continue
    fi
    lab=pxn$$b$RANDOM
    lab_up keep "$kind" keep || { echo "$kind: the namespaces could not be made" >&2; exit 1; }
    run "$kind" "ip netns exec $(ns pA)" "ip netns exec $(ns pB)" "ip netns exec $(ns srv)" 0.0.0.0:7668
    lab_down
done
