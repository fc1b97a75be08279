#!/bin/bash
# Two headless machines playing one game over the network on 127.0.0.1 (and
# on ::1, the same game over IPv6, straight, through the relay and through
# an outage):
# the host's script moves stick A, the guest's moves stick B and types the
# keys.  Both make the same trace and the same recording, and the recording
# played on one machine alone makes that trace again; so through a relay
# that delays, drops and reorders; the guest killed mid-game ends the
# host's run with its files whole; so does a host asked to end (SIGTERM);
# two machines forced apart (a fault planted in one) both stop; a game that
# ends by an `end` line, SIGTERM or an outage leaves on both sides only what
# both agreed on; Ctrl+C while waiting for the other player.
#   net_play.sh PELIXORN_BINARY UDP_RELAY_BINARY PLANTED_FAULT_GAME
set -u
bin=$(readlink -f "$1")
relay=$(readlink -f "$2")
planted=$(readlink -f "$3")
work=$(mktemp -d)
cd "$work" || exit 1
pids=()
cleanup() {
    for p in "${pids[@]}"; do
        pkill -CONT -P "$p" 2>/dev/null  # a stopped guest too
        kill "$p" 2>/dev/null
    done
    rm -rf "$work"
}
trap cleanup EXIT
fail=0
check() { # what, expected, actual
    if [ "$2" != "$3" ]; then echo "FAIL: $1: expected [$2], got [$3]"; fail=1; fi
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

# The port the host was given, from its first line.
host_port() {
    local i
    for i in $(seq 100); do
        port=$(sed -n 's/.*waiting for the other player on port \([0-9]*\).*/\1/p' "$1" | head -n 1)
        [ -n "$port" ] && return 0
        sleep 0.05
    done
    return 1
}

# play NAME GUEST_SCRIPT [RELAY_ARGS...]: a host and a guest, the guest
# through the relay when it has arguments; statuses in NAME.host.st and
# NAME.guest.st; the host's script is host.script unless host_script says;
# the host listens on host_at (127.0.0.1), the guest joins at join_at;
# the guest is planted_fault_game with the fault guest_fault when it says;
# both say how often they went back when report says --report-corrections.
play() {
    local name=$1 guest_script=$2
    shift 2
    timeout 120 "$bin" ${report:-} --headless --script "${host_script:-host.script}" --host "${host_at-127.0.0.1}:0" --trace "$name.host.trace" \
        --record "$name.host.rec" --wav "$name.host.wav" 2>"$name.host.err" &
    local hp=$!
    pids+=("$hp")
    host_port "$name.host.err" || { echo "FAIL: $name: the host gave no port"; cat "$name.host.err"; fail=1; return; }
    local target=$port
    if [ $# -gt 0 ]; then
        "$relay" "$port" "$@" >"$name.relay.out" 2>&1 &
        pids+=($!)
        local i
        for i in $(seq 100); do
            target=$(sed -n 's/^relay \(127\.0\.0\.1\|\[::1\]\):\([0-9]*\)$/\2/p' "$name.relay.out")
            [ -n "$target" ] && break
            sleep 0.05
        done
    fi
    local guest=("$bin")
    [ -n "${guest_fault:-}" ] && guest=("$planted" "$guest_fault")
    timeout 120 "${guest[@]}" ${report:-} --headless --script "$guest_script" --join "${join_at:-127.0.0.1}:$target" --trace "$name.guest.trace" \
        --record "$name.guest.rec" --wav "$name.guest.wav" 2>"$name.guest.err" &
    local gp=$!
    pids+=("$gp")
    [ -n "${meanwhile:-}" ] && "$meanwhile" "$name" "$hp" "$gp"
    wait "$gp"
    echo $? >"$name.guest.st"
    wait "$hp"
    echo $? >"$name.host.st"
}

same_game() { # NAME
    local name=$1
    check "$name: host status" 0 "$(cat "$name.host.st")"
    check "$name: guest status" 0 "$(cat "$name.guest.st")"
    cmp -s "$name.host.trace" "$name.guest.trace"
    check "$name: the two traces are the same" 0 $?
    cmp -s "$name.host.rec" "$name.guest.rec"
    check "$name: the two recordings are the same" 0 $?
    "$bin" --headless --script "$name.host.rec" --trace "$name.single.trace" 2>/dev/null
    check "$name: the recording alone, status" 0 $?
    cmp -s "$name.host.trace" "$name.single.trace"
    check "$name: the recording alone makes the same trace" 0 $?
    grep -q "stick A y 0ohm" "$name.host.rec"
    check "$name: the host's stick is in the game" 0 $?
    grep -q "stick B y 100000ohm" "$name.host.rec"
    check "$name: the guest's stick is in the game" 0 $?
    grep -q '"Another game perhaps (y/n)?"' "$name.host.trace"
    check "$name: the guest's key ended the game" 0 $?
    [ "$fail" -eq 0 ] || { tail -n 3 "$name".*.err; }
}

play loopback guest.script
same_game loopback

# Over IPv6 on ::1, the host on IPv6 alone and on all interfaces of both
# families: the same game as over IPv4, trace for trace, and each side
# names the other by its IPv6 address.
if grep -q '^0\{31\}1 ' /proc/net/if_inet6 2>/dev/null; then
    for six in ipv6 both; do
        at='[::1]'
        [ $six = both ] && at=''
        host_at=$at join_at='[::1]' play "$six" guest.script
        same_game "$six"
        cmp -s loopback.host.trace "$six.host.trace"
        check "$six: the trace is the IPv4 game's" 0 $?
        cmp -s loopback.host.wav "$six.host.wav"
        check "$six: the sound is the IPv4 game's" 0 $?
        grep -q "playing with \[::1\]:" "$six.host.err"
        check "$six: the host names the guest's IPv6 address" 0 $?
        grep -q "playing with \[::1\]:" "$six.guest.err"
        check "$six: the guest names the host's IPv6 address" 0 $?
    done
    # The bad network, and the cable pulled for 7 s, over IPv6.
    host_at='[::1]' join_at='[::1]' play relay6 guest.script --ipv6 1 --delay 40 --jitter 15 --loss 0.05 --seconds 60
    same_game relay6
    cmp -s loopback.host.trace relay6.host.trace
    check "relay6: the trace is the IPv4 game's" 0 $?
    host_at='[::1]' join_at='[::1]' play outage6 guest.script --ipv6 1 --delay 40 --jitter 0 --loss 0 --blackout 1.5 \
        --blackout-for 7 --seconds 60
    same_game outage6
    dark=$(sed -n 's/^black-out over: \([0-9]*\) dropped$/\1/p' outage6.relay.out)
    [ -n "$dark" ] && [ "$dark" -gt 0 ]
    check "outage6: the black-out fell in the game (datagrams dropped: ${dark:-none})" 0 $?
else
    echo "this machine has no ::1: the games over IPv6 are not played"
fi

# A machine without IPv6 (a network of its own with IPv6 turned off, where
# unshare can make one): --host says once that it listens on IPv4 alone and
# plays the same game over it; --join [::1] and --watch [::1] end at once
# with the reason and status 6.
cat >noipv6.sh <<'S'
echo 1 >/proc/sys/net/ipv6/conf/all/disable_ipv6 && echo 1 >/proc/sys/net/ipv6/conf/lo/disable_ipv6 &&
    ip link set lo up || exit 1
bin=$1
timeout 120 "$bin" --headless --script host.script --host :0 --trace noipv6.host.trace 2>noipv6.host.err &
hp=$!
for _ in $(seq 100); do
    port=$(sed -n 's/.*waiting for the other player on port \([0-9]*\).*/\1/p' noipv6.host.err | head -n 1)
    [ -n "$port" ] && break
    sleep 0.05
done
timeout 120 "$bin" --headless --script guest.script --join "127.0.0.1:$port" --trace noipv6.guest.trace \
    2>noipv6.guest.err
echo $? >noipv6.guest.st
wait "$hp"
echo $? >noipv6.host.st
timeout 20 "$bin" --headless --join '[::1]:7667' 2>noipv6.join.err
echo $? >noipv6.join.st
timeout 20 "$bin" --headless --watch '[::1]' 2>noipv6.watch.err
echo $? >noipv6.watch.st
S
if command -v ip >/dev/null && unshare -rn true 2>/dev/null; then
    unshare -rn bash noipv6.sh "$bin"
    check "no IPv6: host status" 0 "$(cat noipv6.host.st 2>/dev/null)"
    check "no IPv6: guest status" 0 "$(cat noipv6.guest.st 2>/dev/null)"
    cmp -s loopback.host.trace noipv6.host.trace && cmp -s loopback.host.trace noipv6.guest.trace
    check "no IPv6: the same game over IPv4" 0 $?
    check "no IPv6: the host says once it listens on IPv4 alone" 1 "$(grep -c "IPv4 alone" noipv6.host.err)"
    check "no IPv6: --join [::1] status" 6 "$(cat noipv6.join.st)"
    grep -q "^pelixorn: no network game: cannot reach \[::1\]:7667: this machine has no IPv6" noipv6.join.err
    check "no IPv6: --join [::1] says why" 0 $?
    check "no IPv6: --watch [::1] status" 6 "$(cat noipv6.watch.st)"
    grep -q "^pelixorn: no game to watch: cannot reach \[::1\]:7667: this machine has no IPv6" noipv6.watch.err
    check "no IPv6: --watch [::1] says why" 0 $?
    [ "$fail" -eq 0 ] || cat noipv6.*.err
else
    echo "no network namespace to be had: the machine without IPv6 is not tried"
fi

# A bad network: 40 ms each way, some jitter that reorders, 5 % lost.
play relay guest.script --delay 40 --jitter 15 --loss 0.05 --seconds 60
same_game relay
# Over any distance this side's inputs enter at once unless asked.
delay=$(sed -n 's/.*input delay \([0-9]*\) ms.*/\1/p' relay.host.err)
check "relay: no input delay unless asked" 0 "$delay"

# Neither side's inputs wait: each enters its own machine at the moment
# its player made it, and the other machine's goes back to put it there.
# Both traces are then the trace of one machine given both players' inputs
# at those moments (the host's first at the same moment), through the bad
# network too, and through a worse one (a tenth lost, a tenth come twice).
# Odd microseconds, and one moment both sides move at.
cat >host.odd.script <<'S'
at 2400017us stick A y -1
at 3100003us stick A y 0
at 3700001us stick A x 1
at 4333333us stick A x 0
at 4600011us stick A y 1
at 5200999us stick A y 0
S
cat >guest.odd.script <<'S'
at 1000003us key Enter
at 1999997us key Space
at 2700013us stick B y 1
at 3100003us stick B y 0
at 3650007us stick B y -1
at 4400001us stick B y 0
at 5000023us key x
at 6000007us key n
at 7000019us key Enter
S
cat host.odd.script guest.odd.script | sort -s -t ' ' -k 2,2n >both.odd.script
"$bin" --headless --script both.odd.script --trace both.odd.trace --wav both.odd.wav 2>/dev/null
check "one machine, both players' inputs: status" 0 $?
for net in loopback relay lossy; do
    relay_args=()
    [ $net = relay ] && relay_args=(--delay 40 --jitter 10 --loss 0.05 --seconds 60)
    [ $net = lossy ] && relay_args=(--delay 40 --jitter 15 --loss 0.1 --duplicate 0.1 --seconds 60)
    report=--report-corrections host_script=host.odd.script \
        play "odd.$net" guest.odd.script "${relay_args[@]}"
    check "odd.$net: host status" 0 "$(cat "odd.$net.host.st")"
    check "odd.$net: guest status" 0 "$(cat "odd.$net.guest.st")"
    cmp -s "odd.$net.host.trace" both.odd.trace
    check "odd.$net: the host's trace is the one machine's" 0 $?
    cmp -s "odd.$net.guest.trace" both.odd.trace
    check "odd.$net: the guest's trace is the one machine's" 0 $?
    cmp -s "odd.$net.host.wav" both.odd.wav && cmp -s "odd.$net.guest.wav" both.odd.wav
    check "odd.$net: both sides' sound is the one machine's" 0 $?
    "$bin" --headless --script "odd.$net.guest.rec" --trace "odd.$net.single.trace" 2>/dev/null
    cmp -s "odd.$net.single.trace" both.odd.trace
    check "odd.$net: the guest's recording alone makes that trace" 0 $?
    [ "$fail" -eq 0 ] || { tail -n 3 "odd.$net".*.err; }
done
# Through the bad network the machines did go back and play again.
n=$(sed -n 's/^pelixorn: \([0-9]*\) corrections.*/\1/p' odd.relay.guest.err)
[ -n "$n" ] && [ "$n" -gt 0 ]
check "odd.relay: the guest went back for the host's moves ($n times)" 0 $?
# Each side's inputs go as datagrams, each with all the other has not
# acknowledged: a datagram lost is made good by a later tick's, one come
# twice brings nothing, and the ticks of the other's that came only by a
# resend (sent again by a side standing still, unacknowledged) are next to
# none: a headless machine runs as far ahead as it may and stands still
# there, and only where both stand still at once with the last datagram
# of a run of ticks lost does one wait for it (a carriage that held only
# each datagram's own tick would have a tenth of the ticks wait so).
for side in host guest; do
    said=$(sed -n "s/^pelixorn: the other's inputs: //p" "odd.lossy.$side.err")
    count() { echo "$said" | sed -n "s/.*[ ,]\([0-9]*\) $1.*/\1/p"; }
    ticks=$(echo "$said" | sed -n 's/^\([0-9]*\) ticks.*/\1/p')
    resent=$(count 'only by a resend')
    [ -n "$ticks" ] && [ "$ticks" -gt 400 ] && [ -n "$resent" ] && [ "$resent" -le $((ticks / 100)) ]
    check "odd.lossy: $side: next to no tick came only by a resend ($said)" 0 $?
    later=$(count "first in a later tick's datagram")
    [ -n "$later" ] && [ "$later" -gt 0 ]
    check "odd.lossy: $side: ticks lost on the way came in a later tick's datagram ($said)" 0 $?
    stale=$(count 'datagrams with nothing new')
    [ -n "$stale" ] && [ "$stale" -gt 0 ]
    check "odd.lossy: $side: datagrams come twice brought nothing new ($said)" 0 $?
done

# A game that ends otherwise than by the program's own end (a side's `end`
# line, a host asked to end while the guest is silent, the cable pulled for
# longer than the 10 s a side waits): what either side writes is only what
# both machines agreed on.  Each side's trace, recording and sound are the
# start of one machine's given both players' inputs (nothing only predicted
# in them), the recording alone plays that side's trace again, and an `end`
# line leaves the two sides' files the same.  For 300 s both players move
# their sticks every other frame and the guest types y, Enter or Space every
# tenth of a second, so that the game goes on and a tick only predicted (the
# other's stick held, no key) is unlike the one played, in play or at a
# prompt.
positions=(-1 -0.5 0 0.5 1)
keys=(y Enter Space)
for f in $(seq 70 2 21000); do echo "at frame $f stick A y ${positions[f / 2 % 5]}"; done >host.moving.script
{
    printf 'at 1000003us key Enter\nat 1999997us key Space\n'
    for f in $(seq 71 2 21000); do echo "at frame $f stick B x ${positions[f / 6 % 5]}"; done
    for i in $(seq 30 3000); do echo "at ${i}00ms key ${keys[i % 3]}"; done
} >guest.moving.script
{ cat guest.moving.script; echo 'at 4.9s end'; } >guest.ends.script
{ cat host.moving.script; echo 'at 4.9s end'; } >host.ends.script
stop_guest_end_host() { # NAME HOST GUEST: the host ends while it waits for the silent guest
    local i
    for i in $(seq 100); do
        grep -q "playing the left paddle" "$1.host.err" && break
        sleep 0.02
    done
    pkill -STOP -P "$3"
    sleep 1
    kill -TERM "$2"
    sleep 1
    pkill -CONT -P "$3"
}
# Where a recording ends, in whole seconds of machine time and one more.
recording_end() { tail -n 1 "$1" | sed -n 's/^at \([0-9]*\)us end$/\1/p' | awk '{print int($1 / 1000000) + 1}'; }
# name, host's script, guest's script, statuses (host, guest), the same files, meanwhile, the relay's arguments
while read -r name hs gs hst gst same during through; do
    [ "$during" = - ] && during=
    [ "$through" = - ] && through=
    # shellcheck disable=SC2086
    host_script=$hs meanwhile=$during play "$name" "$gs" $through
    check "$name: host status" "$hst" "$(cat "$name.host.st")"
    check "$name: guest status" "$gst" "$(cat "$name.guest.st")"
    # One machine given both players' inputs, a second past where either side got to.
    last=$(printf '%s\n' "$(recording_end "$name.host.rec")" "$(recording_end "$name.guest.rec")" | sort -n | tail -n 1)
    { grep -v ' end$' "$hs"; grep -v ' end$' "$gs"; echo "at ${last}s end"; } >"$name.both.script"
    "$bin" --headless --script "$name.both.script" --trace "$name.both.trace" --record "$name.both.rec" \
        --wav "$name.both.wav" 2>/dev/null
    for side in host guest; do
        f=$name.$side
        [ -s "$f.trace" ] && cmp -s -n "$(stat -c %s "$f.trace")" "$f.trace" "$name.both.trace"
        check "$f: the trace is the start of the agreed game's" 0 $?
        head -n -1 "$f.rec" >"$f.rec.lines"
        [ "$(tail -n 1 "$f.rec" | sed 's/^at [0-9]*us //')" = end ] &&
            cmp -s -n "$(stat -c %s "$f.rec.lines")" "$f.rec.lines" "$name.both.rec"
        check "$f: the recording is the start of the agreed game's, and whole" 0 $?
        "$bin" --headless --script "$f.rec" --trace "$f.single.trace" 2>/dev/null
        cmp -s "$f.trace" "$f.single.trace"
        check "$f: the recording alone makes that side's trace" 0 $?
        cmp -s -i 44 -n $(($(stat -c %s "$f.wav") - 44)) "$f.wav" "$name.both.wav"
        check "$f: the sound is the start of the agreed game's" 0 $?
    done
    if [ "$same" = same ]; then
        cmp -s "$name.host.trace" "$name.guest.trace" && cmp -s "$name.host.rec" "$name.guest.rec" &&
            cmp -s "$name.host.wav" "$name.guest.wav"
        check "$name: both sides wrote the same files" 0 $?
    fi
    [ "$fail" -eq 0 ] || { tail -n 3 "$name".*.err; }
done <<'T'
guest-ends host.moving.script guest.ends.script 6 0 same - -
host-ends host.ends.script guest.moving.script 0 6 same - -
host-asked host.moving.script guest.moving.script 0 6 apart stop_guest_end_host -
cut-off host.moving.script guest.moving.script 6 6 apart - --delay 40 --jitter 0 --loss 0 --blackout 1.5 --blackout-for 30 --seconds 60
T

# The cable pulled for 7 s in the middle of the game (less than the 10 s a
# side waits): the game goes on when it is back, the same on both sides.
play outage guest.script --delay 40 --jitter 0 --loss 0 --blackout 1.5 --blackout-for 7 --seconds 60
same_game outage
dark=$(sed -n 's/^black-out over: \([0-9]*\) dropped$/\1/p' outage.relay.out)
[ -n "$dark" ] && [ "$dark" -gt 0 ]
check "outage: the black-out fell in the game (datagrams dropped: ${dark:-none})" 0 $?

# A burst of loss: 30 % of the datagrams lost both ways for a second in the
# middle of the game (the headless machines play its 7 s in about two).
# The game goes on through it, the same on both sides; the longest either
# waited for the other is said.
report=--report-corrections \
    play burst guest.script --delay 40 --jitter 0 --loss 0 --burst 0.7 --burst-for 1 --burst-loss 0.3 --seconds 60
same_game burst
for _ in $(seq 60); do
    grep -q '^burst over' burst.relay.out && break
    sleep 0.05
done
lost=$(sed -n 's/^burst over: \([0-9]*\) of [0-9]* dropped$/\1/p' burst.relay.out)
[ -n "$lost" ] && [ "$lost" -gt 0 ]
check "burst: the burst fell in the game (datagrams dropped: ${lost:-none})" 0 $?
echo "burst: $(sed -n 's/^\(burst over: .*\)$/\1/p' burst.relay.out);" \
    "the longest waits, the host's $(sed -n 's/.*longest wait for the other machine \([0-9]*\) ms.*/\1/p' burst.host.err) ms," \
    "the guest's $(sed -n 's/.*longest wait for the other machine \([0-9]*\) ms.*/\1/p' burst.guest.err) ms"

# The guest killed in the middle: the host says so and ends within 11 s,
# its trace and recording whole.
printf 'at 1s key Enter\nat 2s key Space\nat 600s end\n' >long.script
timeout 120 "$bin" --headless --script host.script --host 127.0.0.1:0 --trace killed.host.trace \
    --record killed.host.rec 2>killed.host.err &
hp=$!
pids+=("$hp")
host_port killed.host.err
"$bin" --headless --script long.script --join "127.0.0.1:$port" 2>killed.guest.err &
gp=$!
pids+=("$gp")
for _ in $(seq 100); do
    grep -q "playing the right paddle" killed.guest.err && break
    sleep 0.02
done
kill -9 "$gp" 2>/dev/null
t0=$SECONDS
wait "$hp"
st=$?
check "killed: the host's status" 6 "$st"
[ $((SECONDS - t0)) -le 12 ]
check "killed: the host ended within 11 s ($((SECONDS - t0)) s)" 0 $?
grep -q "end$" killed.host.rec
check "killed: the host's recording is whole" 0 $?
grep -q "other player" killed.host.err
check "killed: the host said the other player has gone" 0 $?

# Asked to end (SIGTERM, what a desktop sends at logout), a headless host
# ends as a player would: status 0, its trace and recording whole (the
# recording alone plays the same game again), and the guest is told the
# other player left the game (the reason said once).  The guest is stopped
# first, so that the host is waiting for it, as for a player who does not
# come back for a while.  So too while it waits for a guest who never comes.
printf 'at 1s key Enter\nat 2s key Space\nat 1000000s end\n' >endless.script
timeout 120 "$bin" --headless --script host.script --host 127.0.0.1:0 --trace ended.host.trace \
    --record ended.host.rec 2>ended.host.err &
hp=$!
pids+=("$hp")
host_port ended.host.err
timeout 120 "$bin" --headless --script endless.script --join "127.0.0.1:$port" 2>ended.guest.err &
gp=$!
pids+=("$gp")
for _ in $(seq 100); do
    grep -q "playing the left paddle" ended.host.err && break
    sleep 0.02
done
pkill -STOP -P "$gp"
sleep 1
kill -TERM "$hp"
wait "$hp"
check "ended: the host's status" 0 $?
pkill -CONT -P "$gp"
wait "$gp"
check "ended: the guest's status" 6 $?
grep -qx "pelixorn: the other player left the game" ended.guest.err
check "ended: the guest was told so, the reason said once ($(tail -n 1 ended.guest.err))" 0 $?
[ "$(tail -n 1 ended.host.rec | sed 's/^at [0-9]*us //')" = end ]
check "ended: the host's recording is whole" 0 $?
"$bin" --headless --script ended.host.rec --trace ended.single.trace 2>/dev/null
check "ended: the recording alone, status" 0 $?
cmp -s ended.host.trace ended.single.trace
check "ended: the recording alone makes the host's trace" 0 $?
timeout 120 "$bin" --headless --script host.script --host 127.0.0.1:0 --trace waited.host.trace 2>waited.host.err &
hp=$!
pids+=("$hp")
host_port waited.host.err
kill -TERM "$hp"
wait "$hp"
check "waiting: the host's status" 0 $?

# Two machines forced apart (a pixel changed at tick 200 on the guest's
# alone, planted by the test program): both stop, say where, and keep their
# recordings.
guest_fault=apart play apart guest.script
check "apart: host status" 7 "$(cat apart.host.st)"
check "apart: guest status" 7 "$(cat apart.guest.st)"
grep -q "the two machines went apart at frame 210" apart.host.err
check "apart: the host says where" 0 $?
grep -q "the two machines went apart at frame 210" apart.guest.err
check "apart: the guest says where" 0 $?
[ -s apart.host.rec ] && [ -s apart.guest.rec ]
check "apart: both recordings written" 0 $?
[ "$fail" -eq 0 ] || { tail -n 5 apart.*.err; }

# Ctrl+C while a machine waits for the other one: every way of running
# gives up the wait alike, with its message once and status 0.  (Started
# with SIGINT as a terminal gives it: a script's background jobs would
# ignore it.)
interrupted() { # NAME WAITS_FOR ARGS...
    local name=$1 waits=$2
    shift 2
    env --default-signal=INT -u DISPLAY -u WAYLAND_DISPLAY TERM=dumb timeout --foreground 60 "$bin" "$@" \
        </dev/null >"$name.int.out" 2>"$name.int.err" &
    local p=$! i
    pids+=("$p")
    for i in $(seq 200); do
        grep -q "$waits" "$name.int.err" && break
        sleep 0.02
    done
    kill -INT "$p"
    wait "$p"
    check "Ctrl+C, $name: status" 0 $?
    check "Ctrl+C, $name: said once" 1 "$(grep -c "gave up waiting" "$name.int.err")"
    grep -q "^pelixorn: no network game: gave up waiting$" "$name.int.err"
    check "Ctrl+C, $name: the message" 0 $?
    [ "$fail" -eq 0 ] || cat "$name.int.err"
}
interrupted headless-host "waiting for the other player" --headless --host 127.0.0.1:0
# A guest waits for a connection at a port that holds and never answers (a
# relay to a port nobody listens on): a closed one is told at once.
"$relay" 9 --seconds 60 >silent.relay.out 2>&1 &
pids+=($!)
for i in $(seq 100); do
    silent=$(sed -n 's/^relay 127\.0\.0\.1:\([0-9]*\)$/\1/p' silent.relay.out)
    [ -n "$silent" ] && break
    sleep 0.05
done
interrupted headless-guest "connecting to" --headless --join "127.0.0.1:$silent"
interrupted text-host "waiting for the other player" --host 127.0.0.1:0
exit $fail
