#!/bin/bash
# Two headless machines meeting by a game code through a meeting server on
# the loopback, and a watcher by the code: the direct path opens (each
# reaches the other's address as the server saw it), the server relays
# none of the game's datagrams, both traces are the same, the trace of one
# machine given both players' inputs, and the watcher has the host's.  The
# same game again with each side behind a strict router of the test's own:
# no direct path opens, and the whole game goes through the relay, the
# watcher's too; a watcher coming by the code once the game started is
# refused, the first watches on to the end.
# What goes wrong is told: a code that is no code (status 2, before
# anything is sent), an unknown or used code, a full server, one that does
# not answer, one of another protocol version (each status 6, with its
# words).
#   meet_play.sh PELIXORN_BINARY PELIXORN_MEET_BINARY
set -u
bin=$(readlink -f "$1")
meet=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
cd "$work" || exit 1
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
fail=0
check() { # what, expected, actual
    if [ "$2" != "$3" ]; then echo "FAIL: $1: expected [$2], got [$3]"; fail=1; fi
}
wait_for() { # FILE PATTERN
    local i
    for i in $(seq 200); do
        grep -q "$2" "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    echo "FAIL: no '$2' in $1:"; cat "$1"; fail=1
    return 1
}
# start_server NAME [OPTIONS...]: a meeting server on a free port; its
# address in $server.
start_server() {
    local name=$1
    shift
    "$meet" --listen 127.0.0.1:0 "$@" 2>"$name.meet.err" &
    server_pid=$!
    pids+=($!)
    wait_for "$name.meet.err" 'listening on' || exit 1
    server=127.0.0.1:$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$name.meet.err")
}
# host NAME [OPTIONS...]: a headless host by code; its code in $code.
host() {
    local name=$1
    shift
    timeout 120 "$bin" --headless --host --meet "$server" "$@" 2>"$name.host.err" &
    hp=$!
    pids+=("$hp")
    wait_for "$name.host.err" '^pelixorn: game code ' || return 1
    code=$(sed -n 's/^pelixorn: game code \(....-....\)$/\1/p' "$name.host.err")
}

. "$here/two_players.sh"

start_server play
play_server=$server_pid
host play --script host.script --trace host.trace
# A watcher may come before the guest: the game, headless, is over at once.
timeout 60 "$bin" --headless --watch "$(echo "$code" | tr 'A-Z' 'a-z')" --meet "$server" --trace watcher.trace \
    2>watcher.err &
wp=$!
pids+=("$wp")
wait_for watcher.err "watching the game at $code"
timeout 120 "$bin" --headless --script guest.script --join "$code" --meet "$server" --trace guest.trace 2>guest.err
check "the guest's status" 0 $?
wait "$hp"
check "the host's status" 0 $?
wait "$wp"
check "the watcher's status" 0 $?
the_game_played host.trace guest.trace
cmp -s host.trace watcher.trace
check "the watcher has the host's trace" 0 $?
# On the loopback both reach each other: the direct path opens, and the
# server's relay carries none of the game's datagrams.
for side in play.host guest watcher; do
    grep -q "ing .*$code directly" "$side.err"
    check "$side says it plays directly" 0 $?
    grep -q "^pelixorn: the game's datagrams: [1-9][0-9]* sent and [1-9][0-9]* received directly, 0 and 0 through the meeting server$" "$side.err"
    check "$side counts its datagrams directly, none relayed" 0 $?
done
kill -TERM "$play_server"
wait "$play_server"
check "the server's last line" "0" "$(sed -n 's/.* games relayed, \([0-9]*\) datagrams relayed.*/\1/p' play.meet.err | tail -n 1)"

# The same game where no direct path opens: each side reaches the server
# through a stand-in for a strict router of its own, which passes only the
# server's datagrams back and leaves the local addresses out of Open and
# Join, so that each is told of the other only at the router's address,
# where the other's probes are dropped.  The whole game goes through the
# relay, and so does a watcher's, behind a router of its own, who came by
# the code before the guest.
# Once the host's router has passed its word that the game started, the
# guest's router holds the guest's game (a player's machine stopping a
# moment) until the test says "go": meanwhile a watcher coming by the code
# is refused, as the code is used; then the game plays on to its end
# through the relay, and the first watcher watches it to the end.
start_server relayed
relayed_server=$server_pid
real_server=$server
python3 -u - "${server#*:}" >routers.out <<'PY' &
import os, select, socket, sys, time
server = ("127.0.0.1", int(sys.argv[1]))
def udp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    return s
# Each router: the side's way in, and its way out to the server.
routers = [{"inside": udp(), "outside": udp(), "client": None} for _ in range(3)]
print(" ".join(str(r["inside"].getsockname()[1]) for r in routers))
started = False  # the host's Start went by
held, hold_until = None, 0  # the guest's relays while held
until = time.time() + 100
while time.time() < until:
    socks = [r["inside"] for r in routers] + [r["outside"] for r in routers]
    ready, _, _ = select.select(socks, [], [], 0.05)
    if held is not None and (os.path.exists("go") or time.time() > hold_until):
        for d in held:
            routers[1]["outside"].sendto(d, server)
        held = []  # let go, and never held again
        print("let go", flush=True)
    for i, r in enumerate(routers):
        if r["inside"] in ready:
            d, a = r["inside"].recvfrom(2048)
            r["client"] = a
            if d[:4] == b"PXMT" and len(d) == 160 and d[5] in (1, 2):
                at = 14 if d[5] == 1 else 23  # the count of local addresses
                d = d[:at] + bytes(160 - at)
            if i == 0 and d[:4] == b"PXMT" and d[5] == 3 and not started:
                started = True
                held, hold_until = [], time.time() + 8
                print("holding", flush=True)
            if i == 1 and held is not None and not os.path.exists("go") and d[:4] == b"PXMT" and d[5] == 5:
                if len(held) < 10000:
                    held.append(d)
                continue
            r["outside"].sendto(d, server)
        if r["outside"] in ready:
            d, a = r["outside"].recvfrom(2048)
            if a == server and r["client"]:
                r["inside"].sendto(d, r["client"])
PY
pids+=($!)
wait_for routers.out '^[0-9]* [0-9]* [0-9]*$' || exit 1
read -r router_a router_b router_c <routers.out
server=127.0.0.1:$router_a
host relayed --script host.script --trace relayed.host.trace
timeout 60 "$bin" --headless --watch "$code" --meet 127.0.0.1:$router_c --trace relayed.watcher.trace \
    2>relayed.watcher.err &
wp=$!
pids+=("$wp")
wait_for relayed.watcher.err "watching the game at $code"
server=127.0.0.1:$router_b
timeout 120 "$bin" --headless --script guest.script --join "$code" --meet "$server" --trace relayed.guest.trace \
    2>relayed.guest.err &
gp=$!
pids+=("$gp")
if wait_for routers.out '^holding$'; then
    timeout 30 "$bin" --headless --watch "$code" --meet "$real_server" 2>late.err >/dev/null
    check "a watcher after the start: status" 6 $?
    want="pelixorn: no game to watch: the game $code has its two players already (the meeting server says: used code)"
    grep -qxF "$want" late.err
    check "a watcher after the start: says '$want'" 0 $?
    touch go
    wait_for routers.out '^let go$'
fi
wait "$gp"
check "relayed: the guest's status" 0 $?
wait "$hp"
check "relayed: the host's status" 0 $?
wait "$wp"
check "relayed: the watcher's status" 0 $?
cmp -s both.trace relayed.host.trace && cmp -s both.trace relayed.guest.trace
check "relayed: both traces are the one machine's" 0 $?
cmp -s relayed.host.trace relayed.watcher.trace
check "relayed: the watcher who came before the start has the host's trace" 0 $?
for side in relayed.host relayed.guest relayed.watcher; do
    grep -q "ing .*$code through the meeting server" "$side.err"
    check "$side says it plays through the meeting server" 0 $?
    grep -q "^pelixorn: the game's datagrams: 0 sent and 0 received directly, [1-9][0-9]* and [1-9][0-9]* through the meeting server$" "$side.err"
    check "$side counts its datagrams through the meeting server" 0 $?
done
kill -TERM "$relayed_server"
wait "$relayed_server"
relayed=$(sed -n 's/.* games relayed, \([0-9]*\) datagrams relayed.*/\1/p' relayed.meet.err | tail -n 1)
[ "${relayed:-0}" -gt 100 ]
check "relayed: the server relayed the game ($relayed datagrams)" 0 $?

# A code that is no code is refused before anything is sent.
# role code | what standard error says
while IFS='|' read -r role given want; do
    out=$(timeout 20 "$bin" --headless --"$role" "$given" --meet 127.0.0.1:9 2>&1 >/dev/null)
    check "--$role $given: status" 2 $?
    check "--$role $given: words" "pelixorn: --$role: $want" "$(echo "$out" | head -n 1)"
done <<'CASES'
join|K7QF-M2X|a game code is 8 letters and digits, as K7QF-M2XA
watch|K7QF-M2XAB|a game code is 8 letters and digits, as K7QF-M2XA
join|K7QF-M2XU|'U' is in no game code
CASES
out=$(timeout 20 "$bin" --headless --join K7QF-M2XA --meet 127.0.0.1:0 2>&1 >/dev/null)
check "--meet 127.0.0.1:0: status" 2 $?
check "--meet 127.0.0.1:0: words" "pelixorn: --meet: the meeting server is HOST[:PORT], a port from 1 to 65535" \
    "$(echo "$out" | head -n 1)"

# refused NAME WANT ARGS...: the run ends with status 6 and says WANT.
refused() {
    local name=$1 want=$2
    shift 2
    timeout 30 "$bin" --headless "$@" 2>"$name.err" >/dev/null
    check "$name: status" 6 $?
    grep -qF "$want" "$name.err"
    check "$name: says '$want'" 0 $?
}
start_server small --max-rooms 1
refused unknown "no network game: no game has the code 2222-2222 (the meeting server says: unknown code)" \
    --join 2222-2222 --meet "$server"
host small
# A guest of the test's own joins the room (and never speaks to the host):
# the code is used, and the server's one room taken.
python3 - "$server" "$code" <<'PY'
import socket, struct, sys
host, port = sys.argv[1].rsplit(":", 1)
symbols = "0123456789ABCDEFGHJKMNPQRSTVWXYZ"
code = 0
for c in sys.argv[2].replace("-", ""):
    code = code * 32 + symbols.index(c)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.settimeout(5)
join = b"PXMT" + bytes([2, 2]) + struct.pack("<QQBB", 7, code, 1, 0)
s.sendto(join.ljust(160, b"\0"), (host, int(port)))
answer = s.recv(2048)
sys.exit(0 if answer[5] == 17 else 1)
PY
check "the test's guest joined" 0 $?
refused used "no network game: the game $code has its two players already (the meeting server says: used code)" \
    --join "$code" --meet "$server"
refused full "no network game: the meeting server is full: try again later (the meeting server says: server full)" \
    --host --meet "$server"
kill "$hp"
wait "$hp" 2>/dev/null

# A server that hears and never answers; one of another protocol version,
# which refuses every request with its reason.
fake() { # NAME ANSWER(yes/no)
    python3 -u - "$2" >"$1.fake" <<'PY' &
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
s.settimeout(40)
print(s.getsockname()[1])
try:
    while True:
        d, a = s.recvfrom(2048)
        if sys.argv[1] == "yes" and len(d) >= 14 and d[:4] == b"PXMT":
            word = b"other version"
            s.sendto(b"PXMT" + bytes([9, 20]) + d[6:14] + bytes([6, len(word)]) + word, a)
except socket.timeout:
    pass
PY
    pids+=($!)
    wait_for "$1.fake" '^[0-9]' || return 1
    server=127.0.0.1:$(head -n 1 "$1.fake")
}
fake silent no
refused silent "no network game: the meeting server $server does not answer" --join 2222-2222 --meet "$server"
fake version yes
refused version "no network game: the meeting server speaks version 9 of its protocol, this game version 2 (the meeting server says: other version)" --host --meet "$server"

exit $fail
