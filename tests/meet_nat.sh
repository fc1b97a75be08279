#!/bin/bash
# Meeting by a game code through real home routers, on this machine: the
# meeting server on a "public" net, each player behind a router of its own
# that masquerades (network namespaces and nftables, tests/nat_lab.sh).
#   direct   the routers keep the players' ports: the two meet by the code
#            and play directly, and a watcher watches directly, the server
#            relaying none of the game.
#   relay    the guest's router maps every destination to a port of its
#            own, so that no direct path opens: they play through the
#            server's relay; a watcher behind such a router too watches
#            by the code.
#   hostile  as relay, while a stranger on the public net guesses codes by
#            the thousand, floods the server with requests, oversize and
#            broken datagrams, and relays for rooms it is not in: each
#            refused or dropped and counted, the game in the other room
#            played to its end, the server's memory bounded.
# Every game's traces are the same on both sides (and the watcher's), and
# the trace of one machine given both players' scripts.  Every wait is
# bounded, well within the test's own time, so that the script itself
# always takes its namespaces down.  Skips (77) where namespaces or
# nftables cannot be had.
#   meet_nat.sh PELIXORN_BINARY PELIXORN_MEET_BINARY direct|relay|hostile
set -u
bin=$(readlink -f "$1")
meet=$(readlink -f "$2")
mode=$3
case $mode in direct | relay | hostile) ;; *) echo "meet_nat.sh: no mode '$mode'"; exit 2 ;; esac
here=$(cd "$(dirname "$0")" && pwd)
. "$here/nat_lab.sh"
lab_usable || exit 77
work=$(mktemp -d)
cd "$work" || exit 1
lab_extra_exit='rm -rf "$work"'
fail=0
check() { # what, expected, actual
    if [ "$2" != "$3" ]; then echo "FAIL: $1: expected [$2], got [$3]"; fail=1; fi
}
wait_for() { # FILE PATTERN: at most 20 s
    local i
    for i in $(seq 400); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    echo "FAIL: no '$2' in $1:"
    cat "$1"
    fail=1
    return 1
}
# The sum of "N WORDS" over the server's status lines.
counted() { # WORDS
    grep -o "[0-9]* $1" srv.err | awk '{ n += $1 } END { print n + 0 }'
}

case $mode in
direct) lab_up keep keep keep || { echo "FAIL: the namespaces could not be made"; exit 1; } ;;
*) lab_up keep random random || { echo "FAIL: the namespaces could not be made"; exit 1; } ;;
esac

. "$here/two_players.sh"

ip netns exec "$(ns srv)" "$meet" --listen 0.0.0.0:7668 2>srv.err &
server_pid=$!
wait_for srv.err 'listening on' || exit 1
rss() { sed -n "s/^$1:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$server_pid/status"; }
rss_idle=$(rss VmRSS)

# The host behind router A; the code it is given.
ip netns exec "$(ns pA)" timeout 60 "$bin" --headless --host --meet 10.0.0.1 --script host.script --trace host.trace 2>host.err &
hp=$!
wait_for host.err '^pelixorn: game code ' || exit 1
code=$(sed -n 's/^pelixorn: game code \(....-....\)$/\1/p' host.err)

if [ "$mode" != hostile ]; then
    # Behind router C (which keeps ports as A does, or not as B does), the
    # watcher comes before the guest and watches the game from its first
    # frame.
    ip netns exec "$(ns pC)" timeout 60 "$bin" --headless --watch "$code" --meet 10.0.0.1 --trace watcher.trace 2>watcher.err &
    wp=$!
    wait_for watcher.err "watching the game at $code"
fi
if [ "$mode" = hostile ]; then
    # The stranger speaks the server's version of the protocol, and the next.
    version=$(sed -n 's/^constexpr uint8_t kVersion = \([0-9]*\);$/\1/p' "$here/../meet/protocol.h")
    hostile_addresses
    ip netns exec "$(ns x)" timeout 60 python3 -u "$here/meet_hostile.py" 10.0.0.1 7668 "$version" 10.0.0.100 10.0.0.150 >hostile.out 2>&1 &
    xp=$!
    # The game's guest comes while the stranger is at work.
    wait_for hostile.out 'guessing and opening done'
fi
ip netns exec "$(ns pB)" timeout 60 "$bin" --headless --join "$code" --meet 10.0.0.1 --script guest.script --trace guest.trace \
    2>guest.err &
gp=$!
wait "$gp"
check "the guest's status" 0 $?
wait "$hp"
check "the host's status" 0 $?
if [ "$mode" != hostile ]; then
    wait "$wp"
    check "the watcher's status" 0 $?
    cmp -s host.trace watcher.trace
    check "the watcher has the host's trace" 0 $?
fi
if [ "$mode" = hostile ]; then
    wait "$xp"
    check "the stranger's run" 0 $?
fi
the_game_played host.trace guest.trace
rss_after=$(rss VmHWM)
kill -TERM "$server_pid"
wait "$server_pid"
check "the server's status" 0 $?

if [ "$mode" = direct ]; then
    for side in host guest; do
        grep -q "playing with $code directly" $side.err
        check "the $side says it plays with $code directly" 0 $?
    done
    grep -q "watching the game at $code directly" watcher.err
    check "the watcher says it watches directly" 0 $?
    check "datagrams the server relayed" 0 "$(counted 'datagrams relayed')"
    for side in host guest; do
        grep -q "datagrams: [1-9][0-9]* sent and [1-9][0-9]* received directly, 0 and 0 through" $side.err
        check "the $side's datagrams all went directly" 0 $?
    done
else
    for side in host guest; do
        grep -q "playing with $code through the meeting server" $side.err
        check "the $side says it plays through the meeting server" 0 $?
    done
    if [ "$mode" = relay ]; then
        grep -q "watching the game at $code through the meeting server" watcher.err
        check "the watcher says it watches through the meeting server" 0 $?
    fi
    for side in host guest; do
        grep -q "datagrams: [0-9]* sent and 0 received directly, [1-9][0-9]* and [1-9][0-9]* through" $side.err
        check "the $side's datagrams went through the relay, none came directly" 0 $?
    done
    relayed=$(counted 'datagrams relayed')
    [ "$relayed" -gt 100 ]
    check "the server relayed the game ($relayed datagrams)" 0 $?
fi

if [ "$mode" = hostile ]; then
    said() { sed -n "s/^$1 \([0-9]*\)$/\1/p" hostile.out; }
    # what the stranger counts | what it expects
    while IFS='|' read -r what want; do
        check "the stranger: $what" "$want" "$(said "$what")"
    done <<'CASES'
guesses|5000
refused unknown code|1000
opens|400
opened|160
refused too many rooms|240
rooms in the repeated answers|1
watchers' joins|10
joined|9
refused room full|2
joins of a used code|10
refused used code|10
answers to the outsider|0
requests of another version|100
refused other version|100
CASES
    check "the stranger: refused too many tries" 4000 "$(said 'refused too many tries')"
    # The server's own counts, over its status lines.
    # words in its lines | how many
    while IFS='|' read -r words want; do
        check "the server counts $words" "$want" "$(counted "$words")"
    done <<CASES
unknown code|1000
too many tries|4000
too many rooms|240
room full|2
used code|10
other version|100
oversize|$(said oversize)
malformed|$(said broken)
not ours|$(said 'not ours')
CASES
    strangers=$(($(said 'relays from outside the room') + $(said 'relays for another room') +
        $(said 'relays by the guest to a watcher') + $(said 'relays to no slot')))
    got=$(counted 'from strangers')
    # The game's end adds a tail of the players' own: the side left behind
    # relays what it had in flight to the one that left until it hears of
    # the goodbye, and the bridges' Leave (and a Start said again) may come
    # after their room is gone; how many depends on how fast each machine
    # was (more under the sanitizer).  Never as much as a second of one
    # side's datagrams: the players' game counted as strangers' while it
    # played would be hundreds.
    [ "$got" -ge "$strangers" ] && [ "$got" -le $((strangers + 70)) ]
    check "the server counts the strangers' relays ($got of $strangers)" 0 $?
    burst=$(said 'relays in a burst')
    through=$(said 'relayed to us')
    [ "${through:-0}" -ge 2000 ] && [ "$through" -lt "$burst" ]
    check "the room's own burst: a second's worth relayed ($through of $burst)" 0 $?
    check "the room's own burst: the rest dropped over the rate" $((burst - through)) "$(counted 'over the rate')"
    # 160 rooms and a hundred addresses are a few tens of kB; the bound
    # is the server's buffers and tables, not what strangers send.
    grown=$((rss_after - rss_idle))
    [ "$grown" -lt 8192 ]
    check "the server's memory grew by less than 8 MB ($rss_idle kB idle, $rss_after kB at most)" 0 $?
fi
[ "$fail" -eq 0 ] || tail -n 5 ./*.err ./*.out 2>/dev/null
exit $fail
