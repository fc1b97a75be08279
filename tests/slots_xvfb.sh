#!/bin/sh
# Saving the game in a slot and loading it, in the real window on a virtual
# X display: Ctrl+S at the "another game" prompt, a second game played,
# Ctrl+L (while paused) puts the first game's end back, picture and scores
# to the pixel;
# the recording ends at the load and replays to it; a slot damaged on disk,
# and one of an earlier run, are refused with the reason and change nothing;
# a replay refuses to save.
#   slots_xvfb.sh PELIXORN_BINARY
# Exits 77 (skipped) when the X tools are not installed.
set -eu

bin=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)

if [ "${2:-}" != --inside ]; then
    . "$here/xvfb_enter.sh"
    skip_without xvfb-run xdotool import compare
    run_in_xvfb 1024x768x24 "$here/slots_xvfb.sh" "$bin"
fi

. "$here/xvfb_game.sh"

differ() { compare -metric AE "$1" "$2" null: 2>&1 || true; }
# F12, the screenshot it writes named NAME.png.
shot() {
    n=$(ls pelixorn-*.png 2>/dev/null | wc -l)
    xdotool key F12
    await "a screenshot" sh -c "[ \$(ls pelixorn-*.png 2>/dev/null | wc -l) -gt $n ]"
    mv "$(ls -t pelixorn-*.png | head -n 1)" "$1.png"
}
said() { grep -q "$1" game.log; }

export XDG_STATE_HOME="$PWD/state"
slot="$XDG_STATE_HOME/pelixorn/slot-2.save"
mkdir -p "$XDG_STATE_HOME/pelixorn"
: >"$XDG_STATE_HOME/pelixorn/help-seen"  # no first start's card
SDL_AUDIODRIVER=dummy "$bin" --scale 2 --sticks keys --record rec.script >game.log 2>&1 &
pid=$!
await_window
sleep 0.5
xdotool key Return
sleep 1
xdotool key space  # the game begins
sleep 4
xdotool key x  # the game ends: the prompt, the scores standing
sleep 1
xdotool key ctrl+2 ctrl+s
await "the game saved" said "the game saved in $slot"
[ -f "$XDG_STATE_HOME/pelixorn/slot-2.png" ] || fail "no picture beside the slot"
shot saved
xdotool key y
sleep 1
xdotool key space
sleep 4
xdotool key x
sleep 1
shot before-load
[ "$(differ saved.png before-load.png)" -gt 0 ] || fail "the second game's end looks as the first's"
# Loaded while paused: at once, the game still paused.
xdotool key Pause ctrl+l
sleep 1
shot loaded
xdotool key Pause
[ "$(differ saved.png loaded.png)" -eq 0 ] || fail "the load did not bring the saved picture back"
said "slot 2 loaded: the recording rec.script ends where it was loaded" || fail "the recording's end not said"
grep -q '^# slot 2 was loaded here' rec.script || fail "the recording has no note of the load"

# Damaged on disk: refused with the reason, the game as it stood.
cp "$slot" good.save
size=$(stat -c %s "$slot")
printf 'X' | dd of="$slot" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
xdotool key ctrl+l
await "the damaged slot refused" said "is not loaded: it is damaged (its checksum does not match)"
sleep 0.5
shot after-damaged
[ "$(differ loaded.png after-damaged.png)" -eq 0 ] || fail "a damaged slot changed the game"
# An empty slot.
xdotool key ctrl+3 ctrl+l
await "the empty slot refused" said "slot-3.save is not loaded: nothing is saved there"
kill -TERM "$pid"
await_end

# The recording ends at the load: played headless, its end is the picture
# the load replaced.
"$bin" --headless --script rec.script --shot-at-end replay.png >replay.log 2>&1 ||
    fail "the recording's replay ended with status $?: $(cat replay.log)"
convert before-load.png -filter point -resize 320x200! before-small.png
[ "$(differ before-small.png replay.png)" -eq 0 ] || fail "the replay's end is not the picture before the load"

# A slot of an earlier run: refused, with the reason.
cp good.save "$slot"
SDL_AUDIODRIVER=dummy "$bin" --scale 2 --sticks keys >game.log 2>&1 &
pid=$!
await_window
sleep 0.5
xdotool key ctrl+2 ctrl+l
await "the earlier run's slot refused" said "it was saved by an earlier run of PELIXORN"
kill -TERM "$pid"
await_end

# A replay saves nothing.
SDL_AUDIODRIVER=dummy "$bin" --scale 2 --replay rec.script >game.log 2>&1 &
pid=$!
await_window
xdotool key ctrl+s
sleep 1
kill -TERM "$pid"
await_end
cmp -s good.save "$slot" || fail "the replay saved"
echo "a slot saved and loaded to the pixel, the recording ended at the load, bad slots refused"
