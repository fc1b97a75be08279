#!/bin/sh
# The window's menu in the real window on a virtual X display: Ctrl+F1
# opens it over the picture, the arrows move in it, a stick's four keys are
# bound by pressing them and written to the settings file (its other lines
# as they were), the paddle then plays with them, Esc closes it, a right
# click opens it, and Leave ends the game; alone, it sets the robot's level; a pad's buttons work it; none of the menu's keys reach
# the game; the pointer chooses in it and a click takes.
#   menu_xvfb.sh PELIXORN_BINARY VIRTUAL_PAD_GAME
# Exits 77 (skipped) when the X tools are not installed.
set -eu

bin=$(readlink -f "$1")
pad_game=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)

if [ "${3:-}" != --inside ]; then
    . "$here/xvfb_enter.sh"
    skip_without xvfb-run xdotool import compare
    run_in_xvfb 1024x768x24 "$here/menu_xvfb.sh" "$bin" "$pad_game"
fi

. "$here/xvfb_game.sh"

differ() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
look() { import -window "$win" "$1"; }

printf '# mine\nvolume 80      # not too loud\nkeys-a W A S D # the usual\nscale 2\n' >my.conf
SDL_AUDIODRIVER=dummy "$bin" --config my.conf --sticks keys --record rec.script >game.log 2>&1 &
pid=$!
await_window
sleep 0.8
look title.png
xdotool key ctrl+F1
sleep 0.5
look menu.png
[ "$(differ title.png menu.png)" -gt 1000 ] || fail "Ctrl+F1 showed no menu"
xdotool key Down
sleep 0.3
look moved.png
[ "$(differ menu.png moved.png)" -gt 0 ] || fail "Down did not move in the menu"
xdotool key Down Return i j k l
await "the keys written" grep -q 'keys-a I J K L written to my.conf' game.log
xdotool key Escape
sleep 0.5
look closed.png
[ "$(differ title.png closed.png)" -eq 0 ] || fail "Esc left the menu on the picture"
want=$(printf '# mine\nvolume 80      # not too loud\nkeys-a I J K L # the usual\nscale 2\n')
[ "$(cat my.conf)" = "$want" ] || fail "the settings file is not as it was with the new keys: $(cat my.conf)"

# The game, with the new keys: K held pushes the left paddle down.
xdotool key Return
sleep 1
xdotool key space
sleep 1
xdotool keydown k
sleep 0.6
xdotool keyup k
sleep 0.5
grep -q ' stick A y ' rec.script || fail "K moved no stick"
xdotool click 3
sleep 0.5
look clicked.png
xdotool key Escape
sleep 0.3
look unclicked.png
[ "$(differ clicked.png unclicked.png)" -gt 1000 ] || fail "a right click showed no menu"
# The pointer chooses and a click takes: the window's size, the card's
# eighth line in the middle of the 640 x 480 window, 2 to 3.
xdotool click 3
sleep 0.3
xdotool mousemove --window "$win" 320 244 click 1
await "the window at size 3" sh -c "xdotool getwindowgeometry $win | grep -q 960x720"
xdotool key Escape
# Leave: the last item, Up from the first.
xdotool key ctrl+F1
sleep 0.3
xdotool key Up Return
await_end
# The keys the game took: Return and Space, no key of the menu's, nor K.
keys=$(grep ' key ' rec.script | sed 's/.* key //' | tr '\n' ' ')
[ "$keys" = "code 13 code 32 " ] || fail "the game took other keys than Return and Space: $keys"
# Alone: the robot's level, one up with Right, and round from 5 to 1 with Enter.
SDL_AUDIODRIVER=dummy "$bin" --config my.conf --solo --robot-level 4 >game.log 2>&1 &
pid=$!
await_window
sleep 0.5
xdotool key ctrl+F1 Down Right
await "level 5" grep -q 'the robot plays at level 5' game.log
xdotool key Return
await "level 1" grep -q 'the robot plays at level 1' game.log
kill -TERM "$pid"
await_end
# A pad: Start opens the menu, the D-pad's Up goes to Leave, A takes it.
SDL_AUDIODRIVER=dummy VIRTUAL_PAD_MENU=1 "$pad_game" --config my.conf >game.log 2>&1 &
pid=$!
await_window
await_end
echo "the menu opened, moved, bound the keys and wrote them, closed, and left"
