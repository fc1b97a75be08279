#!/bin/sh
# A network game in the real window on a virtual X display, as players see
# it: the waiting host's window with its port, the link stalled (a relay
# blacked out) told on the picture, the other player gone told in a window
# that stays until a key; a guest started with --join alone types the
# host's address into its window, and again after one that gave no game;
# keys typed while the link is measured reach the game on both machines; a
# watcher whose host ends the game is told so in a window that stays.
#   net_window_xvfb.sh PELIXORN_BINARY UDP_RELAY_BINARY
# Exits 77 (skipped) when the X tools are not installed.
set -eu

bin=$(readlink -f "$1")
relay=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)

if [ "${3:-}" != --inside ]; then
    . "$here/xvfb_enter.sh"
    skip_without xvfb-run xdotool import convert
    run_in_xvfb 1024x768x24 "$here/net_window_xvfb.sh" "$bin" "$relay"
fi

. "$here/xvfb_game.sh"

# How much of a picture's area (a crop WxH+X+Y) is the layer's dark blue.
layer_share() {
    convert "$1" -crop "$2" +repage -fill black -opaque white -fill white -opaque '#000055' \
        -fill black +opaque white -format '%[fx:mean]' info:
}
has_layer() { awk -v s="$(layer_share "$1" "$2")" 'BEGIN { exit !(s > 0.02) }'; }
shot_has_layer() { import -window "$win" "$1" && has_layer "$1" "$2"; }

# A key closes the window at the game's end (its card of the reason).
key_closes_the_end_card() {
    xdotool key space
    local i=0
    while kill -0 "$pid" 2>/dev/null; do
        i=$((i + 1))
        [ "$i" -lt 600 ] || fail "a key did not close the window at the end"
        sleep 0.1
    done
}

export XDG_STATE_HOME="$PWD/state" SDL_AUDIODRIVER=dummy
mkdir -p state/pelixorn
: >state/pelixorn/help-seen

port=$((20000 + $$ % 20000))
# The host waits in its window, which tells the port to give; its own
# inputs wait 3 frames, which its title says in milliseconds.
"$bin" --scale 2 --input-delay 3 --host "127.0.0.1:$port" >game.log 2>&1 &
pid=$!
await_window
await "the waiting card" shot_has_layer waiting.png 640x480+0+0

# The guest joins through a relay that blacks out 9 s after it began, for 3 s.
"$relay" "$port" --delay 10 --jitter 0 --loss 0 --blackout 9 --blackout-for 3 --seconds 60 >relay.out 2>&1 &
relay_pid=$!
await "the relay" grep -q '^relay 127' relay.out
target=$(sed -n 's/^relay 127\.0\.0\.1:\([0-9]*\)$/\1/p' relay.out)
printf 'at 18s end\n' >guest.script
"$bin" --headless --script guest.script --join "127.0.0.1:$target" >guest.log 2>&1 &
guest=$!
await "the game" grep -q "playing the left paddle" game.log
xdotool getwindowname "$win" | grep -q "input delay 43 ms" || fail "the title says no delay in ms: $(xdotool getwindowname "$win")"
# Who plays where, said for a few seconds; then the top of the picture is
# the game's, until the link stalls: that is said there, not only in the
# title.
sleep 6.5
import -window "$win" before.png
has_layer before.png 640x40+0+0 && fail "a message at the top of the picture before the stall"
# The stall's words fit the window whole: their box leaves its edges free.
stalled() {
    xdotool getwindowname "$win" | grep -q "waiting for the other player (no word for" &&
        shot_has_layer stall.png 640x40+0+0
}
await "the stall told on the picture" stalled
has_layer stall.png 6x40+0+0 && fail "the stall's words do not fit in the window"
# The game goes on after the outage, and ends when the guest leaves: the
# window stays with the reason, and a stick's key held down since before
# the end (repeating) does not close it.
xdotool keydown d
wait "$guest" || fail "the guest ended with status $?: $(cat guest.log)"
grep -q "the other player left the game" game.log || sleep 1
grep -q "the other player left the game" game.log || fail "the host was not told the guest left: $(cat game.log)"
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the window went at once, without the reason"
await "the end card" shot_has_layer ended.png 640x480+0+0
sleep 1
kill -0 "$pid" 2>/dev/null || fail "a key held since before the end closed the end card"
xdotool keyup d
key_closes_the_end_card
status=0
wait "$pid" || status=$?
[ "$status" -eq 6 ] || fail "the host ended with status $status, not 6 (the other player gone)"
kill "$relay_pid" 2>/dev/null || true

# --join alone asks for the address in the window; one that gives no game
# (one that reads two ways, no address at all, a port nobody listens on)
# is asked for again with the reason.
port=$((port + 1))
"$bin" --headless --script guest.script --host "127.0.0.1:$port" >host2.log 2>&1 &
host2=$!
printf 'at 2s end\n' >short.script
"$bin" --scale 2 --join >game.log 2>&1 &
pid=$!
await_window
await "the address asked for" shot_has_layer ask.png 640x480+0+0
nobody=$((port + 1))
for typed in "::1:$port|write [::1]:$port" "fe80::zz|'fe80::zz' is no IPv6 address" \
    "127.0.0.1:$nobody|nothing listens at 127.0.0.1:$nobody"; do
    xdotool type --delay 20 "${typed%%|*}"
    xdotool key Return
    await "the reason for '${typed%%|*}'" grep -qF "${typed#*|}" game.log
done
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the window went after an address that gave no game"
xdotool type --delay 20 "127.0.0.1:$port"
xdotool key Return
await "the typed address joined" grep -q "playing the right paddle" game.log
kill -TERM "$pid"
await_end
kill "$host2" 2>/dev/null || true
wait "$host2" 2>/dev/null || true

# Keys typed while the guest's window measures the link (a slow one, 200 ms
# each way) wait for the game: the guest's Enter is the game's first key,
# at the same moment on both machines.
port=$((port + 2))
printf 'at 6s end\n' >host3.script
"$bin" --headless --script host3.script --host "127.0.0.1:$port" --trace host3.trace >host3.log 2>&1 &
host3=$!
pid=$host3
"$relay" "$port" --delay 200 --jitter 0 --loss 0 --seconds 60 >relay3.out 2>&1 &
relay_pid=$!
await "the relay" grep -q '^relay 127' relay3.out
target=$(sed -n 's/^relay 127\.0\.0\.1:\([0-9]*\)$/\1/p' relay3.out)
"$bin" --scale 2 --join "127.0.0.1:$target" --trace guest3.trace >game.log 2>&1 &
pid=$!
await_window
await "the link measured" grep -q "measuring the link" game.log
xdotool key Return
grep -q "playing the right paddle" game.log && fail "the game began before the key was typed: $(cat game.log)"
await "the game" grep -q "playing the right paddle" game.log
await "the host's end" grep -q "the other player left the game" game.log
key_closes_the_end_card
wait "$host3" || fail "the host ended with status $?: $(cat host3.log)"
kill "$relay_pid" 2>/dev/null || true
host_key=$(grep -m 1 ' key ' host3.trace || true)
guest_key=$(grep -m 1 ' key ' guest3.trace || true)
[ -n "$guest_key" ] || fail "the key typed while measuring never reached the game"
[ "$host_key" = "$guest_key" ] || fail "the first key differs: host '$host_key', guest '$guest_key'"
case "$guest_key" in *' key 13') ;; *) fail "the first key is not the Enter typed: $guest_key" ;; esac

# A watcher whose host ends the game sees the same card as a guest: the
# window stays with the reason until a key.
port=$((port + 1))
printf 'at 8s end\n' >host4.script
"$bin" --headless --script host4.script --host "127.0.0.1:$port" >host4.log 2>&1 &
host4=$!
pid=$host4
await "the host" grep -q "waiting for the other player on" host4.log
# The guest's window paces the game.
"$bin" --scale 1 --join "127.0.0.1:$port" >guest4.log 2>&1 &
guest4=$!
await "the game" grep -q "playing the left paddle" host4.log
"$bin" --scale 2 --watch "127.0.0.1:$port" >game.log 2>&1 &
pid=$!
await_window
await "the watcher watching" grep -q "watching the game at" game.log
wait "$host4" || fail "the host ended with status $?: $(cat host4.log)"
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the watcher's window went at once, without the reason: $(cat game.log)"
await "the watcher's end card" shot_has_layer watched.png 640x480+0+0
key_closes_the_end_card
wait "$pid" || fail "the watcher ended with status $?: $(cat game.log)"
kill -TERM "$guest4" 2>/dev/null || true
wait "$guest4" 2>/dev/null || true
echo "the window told the waiting, the stall and the end, took a typed address (again after one that gave no game), kept the keys typed while measuring, and told a watcher the host's end"
