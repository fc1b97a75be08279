#!/bin/bash
# Watching a network game on 127.0.0.1: a host and a guest play headless
# through a relay slow enough that the game takes some seconds; watchers
# come while it goes.  One comes and leaves again; then eight watch, each
# from the start, and each one's trace is the host's byte for byte; a
# ninth is refused with the reason.  The players' traces are those of the
# same game played with nobody watching.
#   net_watch.sh PELIXORN_BINARY UDP_RELAY_BINARY
set -u
bin=$(readlink -f "$1")
relay=$(readlink -f "$2")
work=$(mktemp -d)
cd "$work" || exit 1
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT
fail=0
check() { # what, expected, actual
    if [ "$2" != "$3" ]; then echo "FAIL: $1: expected [$2], got [$3]"; fail=1; fi
}
# wait_for FILE PATTERN: until FILE has a line with PATTERN (at most 20 s).
wait_for() {
    local i
    for i in $(seq 400); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    echo "FAIL: no '$2' in $1"
    fail=1
    return 1
}

cat >host.script <<'S'
at 2.5s stick A y -1
at 3.2s stick A y 0
at 4.1s stick A x 1
at 4.6s stick A x 0
S
cat >guest.script <<'S'
at 1s key Enter
at 2s key Space
at 2.7s stick B y 1
at 3.5s stick B y 0
at 5s key x
at 6s key n
at 7s key Enter
S

# The game with nobody watching.
timeout 120 "$bin" --headless --script host.script --host 127.0.0.1:0 --trace alone.host.trace 2>alone.host.err &
hp=$!
pids+=("$hp")
wait_for alone.host.err "waiting for the other player on port"
port=$(sed -n 's/.*waiting for the other player on port \([0-9]*\).*/\1/p' alone.host.err | head -n 1)
timeout 120 "$bin" --headless --script guest.script --join "127.0.0.1:$port" --trace alone.guest.trace 2>alone.guest.err
check "alone: guest status" 0 $?
wait "$hp"
check "alone: host status" 0 $?

# The same game through a relay of 150 ms each way: the players run ahead
# of each other only so far, and the game takes longer than it plays.
timeout 120 "$bin" --headless --script host.script --host 127.0.0.1:0 --trace host.trace 2>host.err &
hp=$!
pids+=("$hp")
wait_for host.err "waiting for the other player on port"
port=$(sed -n 's/.*waiting for the other player on port \([0-9]*\).*/\1/p' host.err | head -n 1)
"$relay" "$port" --delay 150 --seconds 100 >relay.out 2>&1 &
pids+=($!)
wait_for relay.out "^relay 127.0.0.1:"
target=$(sed -n 's/^relay 127\.0\.0\.1:\([0-9]*\)$/\1/p' relay.out)
timeout 120 "$bin" --headless --script guest.script --join "127.0.0.1:$target" --trace guest.trace 2>guest.err &
gp=$!
pids+=("$gp")
wait_for host.err "playing with"
sleep 1

# One comes, watches a moment and goes.
timeout 60 "$bin" --headless --watch "127.0.0.1:$port" --trace passing.trace 2>passing.err &
pp=$!
pids+=("$pp")
wait_for passing.err "watching the game"
sleep 0.3
kill -TERM "$pp"
wait "$pp"
check "a watcher asked to end, status" 0 $?

# Eight come at once, each from the start; the ninth finds no room.
wps=()
for w in 1 2 3 4 5 6 7 8; do
    timeout 120 "$bin" --headless --watch "127.0.0.1:$port" --trace "w$w.trace" 2>"w$w.err" &
    wps+=($!)
    pids+=($!)
done
for w in 1 2 3 4 5 6 7 8; do wait_for "w$w.err" "watching the game"; done
timeout 60 "$bin" --headless --watch "127.0.0.1:$port" --trace w9.trace 2>w9.err
st=$?
[ "$st" -ne 0 ]
check "a ninth watcher, refused" 0 $?
grep -q "8 watchers already" w9.err
check "a ninth watcher is told why" 0 $?
grep -q "game's rules\|went apart" host.err
check "the host saw nothing wrong" 1 $?

wait "$gp"
check "guest status" 0 $?
wait "$hp"
check "host status" 0 $?
for w in 1 2 3 4 5 6 7 8; do
    wait "${wps[$((w - 1))]}"
    check "watcher $w status" 0 $?
    cmp -s host.trace "w$w.trace"
    check "watcher $w has the host's trace" 0 $?
done
cmp -s host.trace guest.trace
check "the players' traces are the same" 0 $?
cmp -s alone.host.trace host.trace
check "the watchers changed nothing of the game" 0 $?
grep -q '"Another game perhaps (y/n)?"' host.trace
check "the guest's key ended the game" 0 $?
[ "$fail" -eq 0 ] || tail -n 3 ./*.err
exit $fail
