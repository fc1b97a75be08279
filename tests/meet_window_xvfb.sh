#!/bin/sh
# Meeting by a game code in the real window on a virtual X display: the
# waiting host's window shows its code; a guest with the meeting server in
# its settings file, started with --join alone, types a code that is no
# code and one nobody has (each asked for again, with the reason), then the
# host's, and both windows' titles say the game goes directly.
#   meet_window_xvfb.sh PELIXORN_BINARY PELIXORN_MEET_BINARY
# Exits 77 (skipped) when the X tools are not installed.
set -eu

bin=$(readlink -f "$1")
meet=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)

if [ "${3:-}" != --inside ]; then
    . "$here/xvfb_enter.sh"
    skip_without xvfb-run xdotool import convert
    run_in_xvfb 1024x768x24 "$here/meet_window_xvfb.sh" "$bin" "$meet"
fi

. "$here/xvfb_game.sh"

# How much of a picture's area is the layer's dark blue.
layer_share() {
    convert "$1" -crop "$2" +repage -fill black -opaque white -fill white -opaque '#000055' \
        -fill black +opaque white -format '%[fx:mean]' info:
}
shot_has_layer() { import -window "$win" "$1" && awk -v s="$(layer_share "$1" "$2")" 'BEGIN { exit !(s > 0.02) }'; }

export SDL_AUDIODRIVER=dummy
"$meet" --listen 127.0.0.1:0 2>meet.err &
meet_pid=$!
pid=$meet_pid
await "the meeting server" grep -q 'listening on' meet.err
server=127.0.0.1:$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' meet.err)

"$bin" --scale 2 --host --meet "$server" >host.log 2>&1 &
host=$!
pid=$host
await_window
host_win=$win
await "the game code" grep -q '^pelixorn: game code ' host.log
code=$(sed -n 's/^pelixorn: game code \(....-....\)$/\1/p' host.log)
await "the code's card" shot_has_layer code.png 640x480+0+0

printf 'meet %s\n' "$server" >guest.conf
"$bin" --scale 2 --config guest.conf --join >game.log 2>&1 &
pid=$!
await_window
await "the code asked for" shot_has_layer ask.png 640x480+0+0
for typed in "K7QF-M2XU|'U' is in no game code" "2222-2222|no game has the code 2222-2222"; do
    xdotool type --delay 20 "${typed%%|*}"
    xdotool key Return
    await "the reason for '${typed%%|*}'" grep -qF "${typed#*|}" game.log
done
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the window went after a code that gave no game"
xdotool type --delay 20 "$(echo "$code" | tr 'A-Z' 'a-z')"
xdotool key Return
await "the typed code joined" grep -q "playing the right paddle" game.log
grep -q "playing with $code directly" game.log || fail "the guest does not say it plays directly"
await "the guest's title" sh -c "xdotool getwindowname '$win' | grep -q 'directly'"
await "the host's title" sh -c "xdotool getwindowname '$host_win' | grep -q 'directly'"
kill -TERM "$pid"
await_end
pid=$host
kill -TERM "$host"
wait "$host" 2>/dev/null || true
kill -TERM "$meet_pid"
wait "$meet_pid" || true
grep -q ' 0 datagrams relayed' meet.err || fail "the server relayed the game: $(tail -n 1 meet.err)"
echo "meeting by a code in the window: ok"
