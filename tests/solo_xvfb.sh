#!/bin/sh
# Playing alone in the real machine's window: on a virtual X display,
# --solo puts the robot in socket B and the keyboard in A.  The robot's
# paddle goes to the back of its half and up and down after the ball, and S
# held down still moves the left paddle.
#   solo_xvfb.sh PELIXORN_BINARY
# Exits 77 (skipped) when the X tools are not installed.
set -eu

bin=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)

if [ "${2:-}" != --inside ]; then
    . "$here/xvfb_enter.sh"
    skip_without Xvfb xauth xprop xdotool convert import
    run_in_xvfb 1024x768x24 "$here/solo_xvfb.sh" "$bin"
fi

. "$here/xvfb_game.sh"

"$bin" --solo --robot-level 5 --scale 2 >game.log 2>&1 &
pid=$!

await_window

# The whole display: the window is the only thing on it.
shot() {
    import -window root "$1"
    await "picture $1" convert "$1" -format '%w' info: >/dev/null
}

# The left-most x and the top y of a paddle's colour (#55FFFF the left
# one, #FFFF55 the right one) in the playfield, in the game's 320 x 200
# coordinates, found from the field's red border, (0, 10) to (310, 169).
paddle_at() {
    convert "$1" -alpha off -depth 8 txt:- | awk -F '[,: ]+' -v colour="$2" '
        /#AA0000/ { r = 1
                    if (rx0 == "" || $1 < rx0) rx0 = $1; if ($1 > rx1) rx1 = $1
                    if (ry0 == "" || $2 < ry0) ry0 = $2; if ($2 > ry1) ry1 = $2 }
        $0 ~ colour { n++; cx[n] = $1; cy[n] = $2 }
        END {
            if (!r) { print "none"; exit }
            sx = (rx1 - rx0 + 1) / 311; sy = (ry1 - ry0 + 1) / 160
            left = ""; top = ""
            for (i = 1; i <= n; i++) {
                gx = int((cx[i] - rx0) / sx); gy = 10 + int((cy[i] - ry0) / sy)
                if (gx <= 0 || gx >= 310 || gy <= 10 || gy >= 169) continue
                if (left == "" || gx < left) left = gx
                if (top == "" || gy < top) top = gy
            }
            print (top == "" ? "none" : left " " top)
        }'
}

sleep 1
xdotool key Return   # past the title
sleep 1
xdotool key space    # the game starts
# The robot's paddle: at the back of its half within a second, and seen at
# more than one height over the next seconds as it follows the ball.
sleep 1
heights=""
for n in 1 2 3 4 5 6; do
    shot "robot$n.png"
    at=$(paddle_at "robot$n.png" '#FFFF55')
    echo "right paddle: $at"
    [ "$at" != none ] || fail "no playfield with a right paddle on the screen"
    x=${at% *}
    [ "$x" -ge 285 ] || fail "the robot's paddle is at x $x, not at the back of its half"
    heights="$heights ${at#* }"
    sleep 0.7
done
[ "$(echo "$heights" | tr ' ' '\n' | grep -v '^$' | sort -u | wc -l)" -gt 1 ] ||
    fail "the robot's paddle never moved up or down:$heights"

# The keyboard still drives socket A: from its start at y 80, the left
# paddle goes down.  (Before it moves, the ball may have wiped it out where
# it passed over it: the game draws a paddle again only when it moves.)
xdotool keydown s
sleep 1
xdotool keyup s
sleep 0.3
shot after.png
after=$(paddle_at after.png '#55FFFF')
echo "left paddle after S: $after"
[ "$after" != none ] || fail "no left paddle"
[ "${after#* }" -gt 80 ] || fail "the left paddle did not go down (top at ${after#* })"

xdotool key space
sleep 0.5
xdotool key n
sleep 0.5
xdotool key space
await_end
echo "PASS"
