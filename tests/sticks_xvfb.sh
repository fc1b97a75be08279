#!/bin/sh
# Keyboard sticks in the real machine's window: on a virtual X display, S
# held down pushes stick A down and the left paddle goes down with it; and
# with the player's settings file binding I J K L to stick A, K does, and S
# is a key to the game.
#   sticks_xvfb.sh PELIXORN_BINARY
# Exits 77 (skipped) when the X tools are not installed.
set -eu

bin=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)

if [ "${2:-}" != --inside ]; then
    . "$here/xvfb_enter.sh"
    skip_without Xvfb xauth xprop xdotool convert import
    run_in_xvfb 1024x768x24 "$here/sticks_xvfb.sh" "$bin"
fi

# Inside the display, in a directory of our own.
. "$here/xvfb_game.sh"

# A picture of the screen: F12 in the window, or the whole display when no
# picture turns up.
pngs() { ls -1 ./*.png 2>/dev/null | sort; }
shot() {
    before=$(pngs)
    xdotool key F12
    i=0
    while [ "$(pngs)" = "$before" ] && [ "$i" -lt 600 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    new=$(pngs | grep -vxF "$before" | head -n 1 || true)
    if [ -n "$new" ]; then
        mv "$new" "$1"
    else
        import -window root "$1"
    fi
    # Let the file settle (F12 may still be writing it).
    await "picture $1" convert "$1" -format '%w' info: >/dev/null
}

# The top of the left paddle (light cyan) in the playfield, in the game's
# 320 x 200 coordinates.  The playfield's red border, from (0, 10) to
# (310, 169), tells where the picture is and how far it is scaled.
paddle_top() {
    convert "$1" -alpha off -depth 8 txt:- | awk -F '[,: ]+' '
        /#AA0000/ { r = 1
                    if (rx0 == "" || $1 < rx0) rx0 = $1; if ($1 > rx1) rx1 = $1
                    if (ry0 == "" || $2 < ry0) ry0 = $2; if ($2 > ry1) ry1 = $2 }
        /#55FFFF/ { n++; cx[n] = $1; cy[n] = $2 }
        END {
            if (!r) { print "none"; exit }
            sx = (rx1 - rx0 + 1) / 311; sy = (ry1 - ry0 + 1) / 160
            top = ""
            for (i = 1; i <= n; i++) {
                gx = int((cx[i] - rx0) / sx); gy = 10 + int((cy[i] - ry0) / sy)
                if (gx > 0 && gx < 155 && gy > 10 && gy < 169 && (top == "" || gy < top)) top = gy
            }
            print (top == "" ? "none" : top)
        }'
}

# A game: DOWN held pushes the left paddle down and never reaches the
# keyboard, the game going on until END, a key, and then asking for another.
#   play DOWN END
play() {
    sleep 1
    xdotool key Return   # past the title
    sleep 1
    xdotool key space    # the game starts
    sleep 1
    shot start.png
    start=$(paddle_top start.png)
    echo "left paddle at first: $start"
    [ "$start" != none ] || fail "no playfield with a left paddle on the screen"
    [ "$start" -ge 78 ] && [ "$start" -le 82 ] || fail "the left paddle starts at $start, not 80"

    xdotool keydown "$1"
    sleep 1
    xdotool keyup "$1"
    sleep 0.5
    shot moved.png
    moved=$(paddle_top moved.png)
    echo "left paddle after $1: $moved"
    [ "$moved" != none ] || fail "the left paddle is gone"
    [ "$moved" -ge 88 ] || fail "the left paddle did not go down (top at $moved)"

    xdotool key "$2"
    sleep 0.5
    xdotool key n
    sleep 0.5
    xdotool key space
    await_end
}

"$bin" --sticks keys --scale 2 >game.log 2>&1 &
pid=$!
await_window
play s space

# The player's own keys, from the settings file.
mkdir -p xdg/pelixorn
printf 'sticks keys\nscale 2\nkeys-a I J K L   # up left down right\n' >xdg/pelixorn/pelixorn.conf
XDG_CONFIG_HOME=$PWD/xdg "$bin" >game.log 2>&1 &
pid=$!
await_window
play k s
echo "PASS"
