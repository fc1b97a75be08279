#!/usr/bin/env bash
# pelixorn-meet as a program: --help and --version, bad options refused
# with the reason (status 2), a port in use (status 1), and SIGTERM or
# SIGINT ending it with status 0 and its last status line.
#   meet_cli.sh PELIXORN_MEET
set -u
meet=$1
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

"$meet" --help >"$work/help" || bad "--help: status $?"
grep -q -- '--listen ADDR:PORT' "$work/help" || bad "--help names no --listen"
[ "$("$meet" --version)" = "pelixorn-meet 1.0" ] || bad "--version: $("$meet" --version)"

# option | what standard error says
while IFS='|' read -r args want; do
  # shellcheck disable=SC2086
  out=$("$meet" $args 2>&1 >/dev/null); st=$?
  [ $st -eq 2 ] || bad "$args: status $st, not 2"
  [ "$out" = "pelixorn-meet: $want (pelixorn-meet --help lists the options)" ] || bad "$args: '$out'"
done <<'CASES'
--bogus|'--bogus' is no option
-x|'-x' is no option
stray|'stray' is no option
--listen|--listen needs a value
--listen ::1:7668|--listen ::1:7668: write an IPv6 address in brackets: [::1:7668] or [ADDR]:PORT
--listen [::1|--listen [::1: '[::1' has no ']'
--listen [::1]7668|--listen [::1]7668: '[::1]7668': after ']' comes ':PORT'
--listen [127.0.0.1]:7668|--listen [127.0.0.1]:7668: '127.0.0.1' in brackets is no IPv6 address
--listen example.org:7668|--listen example.org:7668: 'example.org' is no IPv4 or IPv6 address (the server listens on a numeric address)
--listen 127.0.0.1:65536|--listen 127.0.0.1:65536: '65536' is no port (0 to 65535)
--listen 127.0.0.1:|--listen 127.0.0.1:: '' is no port (0 to 65535)
--listen 127.0.0.1:-1|--listen 127.0.0.1:-1: '-1' is no port (0 to 65535)
--max-rooms 0|--max-rooms takes a number of rooms from 1 to 1000000, not '0'
--max-rooms 1000001|--max-rooms takes a number of rooms from 1 to 1000000, not '1000001'
--max-rooms 12x|--max-rooms takes a number of rooms from 1 to 1000000, not '12x'
--directory|--directory needs a value
--directory 127.0.0.1:6379|--directory: '127.0.0.1:6379' is no directory (it begins with redis://); write redis://HOST:PORT
--directory redis://127.0.0.1:70000|--directory: 'redis://127.0.0.1:70000' is no directory (its port is a number from 1 to 65535, and nothing comes after it); write redis://HOST:PORT
--directory redis://127.0.0.1:6379|--directory: the other servers send players to this one: say where they reach it, --public ADDR:PORT
--public 192.0.2.7:7668|--public goes with --directory
--directory redis://127.0.0.1:6379 --public example.org:7668|--public example.org:7668: 'example.org' is no IPv4 or IPv6 address (the server listens on a numeric address)
--directory redis://127.0.0.1:6379 --public 192.0.2.7:0|--public 192.0.2.7:0: players reach no port 0
--websocket|--websocket needs a value
--websocket example.org:7668|--websocket takes ADDR:PORT or off: 'example.org' is no IPv4 or IPv6 address (the server listens on a numeric address)
--websocket [::1]:70000|--websocket takes ADDR:PORT or off: '70000' is no port (0 to 65535)
--websocket-proxy 1.2.3|--websocket-proxy takes the proxy's IPv4 or IPv6 address, not '1.2.3'
--websocket-proxy [::1]|--websocket-proxy takes the proxy's IPv4 or IPv6 address, not '[::1]'
--websocket off --websocket-proxy 127.0.0.1|--websocket-proxy goes with pages' WebSocket connections, not --websocket off
--turn turn:turn.example.org:3478|--turn and --turn-secret-file go together
--turn-secret-file /nonexistent/secret|--turn and --turn-secret-file go together
--turn stun:turn.example.org --turn-secret-file /nonexistent/secret|--turn 'stun:turn.example.org' is no TURN server (turn:HOST:PORT or turns:HOST:PORT)
--turn turn:turn.example.org --turn-secret-file /nonexistent/secret|--turn-secret-file: cannot read the TURN secret's file /nonexistent/secret: No such file or directory
--turn turn:turn.example.org --turn-secret-file /nonexistent/secret --websocket off|--turn is told to pages, not with --websocket off
CASES

# A server on a free port of the loopback; its port from its first line.
start() {
  "$meet" --listen 127.0.0.1:${1:-0} 2>"$work/err.$2" &
  pids+=($!)
  for _ in $(seq 100); do
    grep -q 'listening on' "$work/err.$2" && break
    sleep 0.1
  done
}
port_of() { sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/err.$1"; }

for sig in TERM INT; do
  start 0 $sig
  pid=${pids[-1]}
  port=$(port_of $sig)
  [ -n "$port" ] || { bad "SIG$sig: no 'listening on' line: $(cat "$work/err.$sig")"; continue; }
  if [ $sig = TERM ]; then
    # Its port taken: another server is refused with the reason.
    out=$("$meet" --listen 127.0.0.1:"$port" 2>&1); st=$?
    [ $st -eq 1 ] || bad "a port in use: status $st"
    [ "$out" = "pelixorn-meet: cannot listen on UDP 127.0.0.1:$port: in use by another program" ] || bad "a port in use: '$out'"
    # Its TCP port taken: a server for pages there is refused too, or serves UDP alone.
    out=$("$meet" --listen 127.0.0.1:0 --websocket 127.0.0.1:"$port" 2>&1); st=$?
    [ $st -eq 1 ] || bad "a TCP port in use: status $st"
    [ "$out" = "pelixorn-meet: cannot listen for pages' WebSocket connections on TCP 127.0.0.1:$port: in use by another program (--websocket off serves UDP alone)" ] || bad "a TCP port in use: '$out'"
  fi
  kill -$sig "$pid"
  wait "$pid"; st=$?
  [ $st -eq 0 ] || bad "SIG$sig: status $st"
  grep -q '^pelixorn-meet: ending; since the last status line: 0 rooms' "$work/err.$sig" || bad "SIG$sig: no last status line: $(cat "$work/err.$sig")"
done

# A TURN server told to pages: said at the start, its secret nowhere.
printf 'north wind\n' >"$work/secret"
"$meet" --listen 127.0.0.1:0 --turn turn:turn.example.org:3478 --turn-secret-file "$work/secret" 2>"$work/err.turn" &
pid=$!
for _ in $(seq 100); do
  grep -q 'TURN server' "$work/err.turn" && break
  sleep 0.1
done
kill -TERM $pid
wait $pid; st=$?
[ $st -eq 0 ] || bad "with --turn: status $st"
grep -q '^pelixorn-meet: pages are told of the TURN server turn:turn.example.org:3478, each with a password of 12 hours$' "$work/err.turn" ||
  bad "with --turn: $(cat "$work/err.turn")"
! grep -q 'north' "$work/err.turn" || bad "the TURN secret is written: $(cat "$work/err.turn")"

[ $fail -eq 0 ] && echo "pelixorn-meet: options, a port in use and the signals as they should be"
exit $fail
