#!/bin/sh
# Saving the game in a slot and loading it, in the real window on a virtual
# X display: Ctrl+S at the "another game" prompt, a second game played,
# Ctrl+L (while paused) puts the first game's end back, picture and scores
# to the pixel;
# the recording ends at the load and replays to it; the program quit and
# started again loads the slot, picture and scores as saved, and plays on;
# the first save makes the player's key, kept to the player (the folder
# narrowed to 0700, the key 0600); a slot damaged on disk, one changed on
# purpose (its checksum made again: its seal does not hold), one loaded
# without the key (none is made), and one of another build, are refused
# with the reason and change nothing; a replay refuses to save.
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
key="$XDG_STATE_HOME/pelixorn/slot.key"
said "a key for saved games made in $key" || fail "the key's making not said"
[ "$(stat -c %a "$key") $(stat -c %s "$key")" = "600 32" ] || fail "the key is $(stat -c '%a %s' "$key")"
[ "$(stat -c %a "$XDG_STATE_HOME/pelixorn")" = 700 ] || fail "the key's folder is open to others"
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
# Changed on purpose, a byte of the machine's memory and the checksum made
# again: the seal tells.
python3 - good.save "$slot" <<'PY'
import sys, zlib
b = bytearray(open(sys.argv[1], "rb").read())
b[len(b) // 2] ^= 0x5A
b[-4:] = zlib.crc32(bytes(b[:-4])).to_bytes(4, "little")
open(sys.argv[2], "wb").write(b)
PY
xdotool key ctrl+l
await "the crafted slot refused" said "is not loaded: it was not saved by this player's game (its seal does not hold under this player's key)"
# The slot as saved, without the key: refused, and no key made.
cp good.save "$slot"
mv "$key" key.kept
xdotool key ctrl+l
await "the slot without a key refused" said "is not loaded: there is no key of this player's to check it with ($key: there is none; saving a game makes a new one)"
[ -e "$key" ] && fail "a load made a key"
mv key.kept "$key"
sleep 0.5
shot after-crafted
[ "$(differ loaded.png after-crafted.png)" -eq 0 ] || fail "a slot refused changed the game"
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

# A slot of an earlier run: the program started again loads it, the
# picture and the scores as they were saved, and the game plays on.
cp good.save "$slot"
SDL_AUDIODRIVER=dummy "$bin" --scale 2 --sticks keys >game.log 2>&1 &
pid=$!
await_window
sleep 0.5
xdotool key ctrl+2 ctrl+l
await "the earlier run's slot loaded" said "^pelixorn: slot 2 loaded$"
sleep 1
shot later-run
[ "$(differ saved.png later-run.png)" -eq 0 ] || fail "the slot loaded in a later run is not the saved picture"
xdotool key y  # another game, from the loaded prompt
sleep 1
xdotool key space
sleep 2
shot played-on
[ "$(differ saved.png played-on.png)" -gt 0 ] || fail "the game did not go on from the slot loaded"
kill -TERM "$pid"
await_end
grep -q "is not loaded" game.log && fail "a slot refused in the later run: $(cat game.log)"

# A slot of another build (the build id in its header changed, its
# checksum made again): refused with the reason, the game as it stood.
python3 - "$slot" <<'PY'
import sys, zlib
path = sys.argv[1]
b = bytearray(open(path, "rb").read())
b[12] ^= 0x5A  # the first byte of the build id
b[-4:] = zlib.crc32(bytes(b[:-4])).to_bytes(4, "little")
open(path, "wb").write(b)
PY
SDL_AUDIODRIVER=dummy "$bin" --scale 2 --sticks keys >game.log 2>&1 &
pid=$!
await_window
sleep 0.5
shot other-build-before
xdotool key ctrl+2 ctrl+l
await "another build's slot refused" said "is not loaded: it was saved by another build of PELIXORN (it loads only into the program that saved it)"
sleep 0.5
shot other-build-after
[ "$(differ other-build-before.png other-build-after.png)" -eq 0 ] || fail "another build's slot changed the game"
kill -TERM "$pid"
await_end
cp good.save "$slot"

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
