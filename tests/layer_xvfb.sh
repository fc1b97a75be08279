#!/bin/sh
# The host's own layer in the real window on a virtual X display: the card
# of keys at the first start (and not at the next), Ctrl+F1 for it again,
# Pause that stops the machine, the volume keys; none of their keys reach
# the game, and F12 keeps the game's own picture under the layer.
#   layer_xvfb.sh PELIXORN_BINARY
# Exits 77 (skipped) when the X tools are not installed.
set -eu

bin=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)

if [ "${2:-}" != --inside ]; then
    . "$here/xvfb_enter.sh"
    skip_without xvfb-run xdotool import compare
    run_in_xvfb 1024x768x24 "$here/layer_xvfb.sh" "$bin"
fi

. "$here/xvfb_game.sh"

# Pixels that differ between two pictures of the window.
differ() { compare -metric AE "$1" "$2" null: 2>&1 || true; }

export XDG_STATE_HOME="$PWD/first-start"
t0=$(date +%s%N)
SDL_AUDIODRIVER=dummy "$bin" --scale 2 --trace first.trace >game.log 2>&1 &
pid=$!
await_window
sleep 0.8
import -window "$win" card.png
xdotool key F12
sleep 0.3
[ -f first-start/pelixorn/help-seen ] || fail "the first start did not note the card as seen"
xdotool key Return
await "the card gone at the first key" sh -c "import -window $win nocard.png; [ \"\$(compare -metric AE card.png nocard.png null: 2>&1 || true)\" -gt 1000 ]"
xdotool key ctrl+F1
sleep 0.4
import -window "$win" card-again.png
[ "$(differ card-again.png nocard.png)" -gt 1000 ] || fail "Ctrl+F1 showed no card"
xdotool key ctrl+F1 ctrl+minus ctrl+equal ctrl+0 ctrl+0 Pause
sleep 2
xdotool key Pause
sleep 0.5
kill -TERM "$pid"
await_end
t1=$(date +%s%N)
# The host's keys typed nothing: the one key the game took is Enter.
[ "$(grep ' key ' first.trace)" = "$(grep ' key 13$' first.trace)" ] ||
    fail "the host's keys reached the game: $(grep ' key ' first.trace | head)"
# Paused for 2 s: machine time stood still meanwhile, so the run's machine
# time falls short of its wall time by that much (a loaded machine only
# slips further behind).
last=$(tail -n 1 first.trace | cut -d' ' -f1)
wall=$(( (t1 - t0) / 1000000 ))
awk -v m="$last" -v w="$wall" 'BEGIN { exit !(m * 1000 < w - 1500) }' ||
    fail "machine time went on during the pause: $last s of machine time in $wall ms"
# F12 under the card: the picture alone, as headless shows the title.
shot=$(ls pelixorn-*.png | head -n 1)
[ -n "$shot" ] || fail "F12 wrote no screenshot"
printf 'at 0.5s shot title.png\nat 1s end\n' >title.script
"$bin" --headless --script title.script >/dev/null 2>&1 || fail "the headless title"
convert "$shot" -filter point -resize 320x200! shot-small.png
[ "$(differ shot-small.png title.png)" -eq 0 ] || fail "F12 took the layer with the picture"

# The next start shows no card.
SDL_AUDIODRIVER=dummy "$bin" --scale 2 >game.log 2>&1 &
pid=$!
await_window
sleep 0.8
import -window "$win" second.png
kill -TERM "$pid"
await_end
[ "$(differ second.png card.png)" -gt 1000 ] || fail "the card came again at the second start"
echo "the card, Ctrl+F1, Pause and the volume keys kept to the host"
