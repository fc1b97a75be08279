#!/usr/bin/env bash
# The program from the command line: the example script plays to the end,
# the same script gives the same output byte for byte, bad options and bad
# script lines are refused with status 2, robot games follow their seed, the
# settings file under the command line, and the no-joystick message.
set -u
bin=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# Nothing here is for a display: a window's run with no terminal would show
# its fatal errors in a message box, waiting for someone to close it.
unset DISPLAY WAYLAND_DISPLAY
fail=0
check() {  # what, expected, actual
  if [ "$2" != "$3" ]; then echo "FAIL: $1: expected [$2], got [$3]"; fail=1; fi
}

"$bin" --headless --script "$src/examples/to-the-winner.script" --trace a.txt --shot-at-end end.png >out1.txt 2>err1.txt
check "example run status" 0 $?
"$bin" --headless --script "$src/examples/to-the-winner.script" --trace b.txt >/dev/null 2>&1
cmp -s a.txt b.txt; check "the same trace twice" 0 $?
for f in title setup winner farewell end; do
  [ -s "$f.png" ] || { echo "FAIL: no $f.png"; fail=1; }
done
grep -q '"We have a Winner"' a.txt; check "winner in the trace" 0 $?
cp title.png title1.png
"$bin" --headless --script "$src/examples/to-the-winner.script" >/dev/null 2>&1
cmp -s title.png title1.png; check "the same screenshot twice" 0 $?

# Bad options and script lines: a message naming the problem, status 2.
printf 'at 1s key Enter\nat 2s jump\n' >bad.script
printf 'robot seed -3\n' >badseed.script
printf 'at 1s key Enter\nat 5s load here\nat 2s save here\n' >states.script
{ for i in $(seq 0 64); do echo "at 1s save s$i"; done; } >states65.script
while IFS='|' read -r args want; do
  # shellcheck disable=SC2086
  msg=$("$bin" $args 2>&1 >/dev/null); st=$?
  check "status of: $args" 2 "$st"
  case "$msg" in *"$want"*) ;; *) echo "FAIL: message of '$args' lacks '$want': $msg"; fail=1 ;; esac
done <<'CASES'
--bogus|unknown option --bogus
--headless --script|needs a value
--headless --script missing.script|missing.script: cannot read the script
--headless --script bad.script|bad.script:2: unknown command 'jump'
--script bad.script|--script needs --headless
--sticks sideways|--sticks
--headless --trace /nonexistent/dir/t.txt|cannot write the trace
--headless --wav /nonexistent/dir/s.wav|cannot write the sound /nonexistent/dir/s.wav
--headless --shot-at-end /nonexistent/dir/s.png|cannot write the screenshot /nonexistent/dir/s.png
--sticks robot,sideways|--sticks: 'robot,sideways'
--solo --sticks keys|--solo and --sticks
--headless --robot-level 3|--robot-level: no robot plays
--solo --robot-level 6|--robot-level: '6' is not a level from 1 to 5
--solo --robot-level 2,x|--robot-level: '2,x'
--solo --robot-level|option --robot-level needs a value
--headless --solo --script badseed.script|badseed.script:1: expected 'robot seed N'
--replay rec.script --solo|--replay: the recording holds the robot's stick moves
--host --solo|--host and --join play two people
--join 127.0.0.1 --sticks keys,robot|--host and --join play two people
--volume 101|--volume: '101' is not a whole number from 0 to 100
--volume loud|--volume: 'loud' is not a whole number from 0 to 100
--keys-a I|--keys-a: 'I' is not four keys
--keys-b Up,Left,Down,Right|--keys-b: 'Up,Left,Down,Right' is not four keys
--config missing.conf --headless|missing.conf: cannot read the settings: No such file or directory
--headless --script states65.script|states65.script:65: 'save s64': a script keeps at most 64 states
--headless --host 127.0.0.1:0 --script states.script|states.script:3: 'save here' has no place in a network game
--headless --join 127.0.0.1:9 --script states.script|states.script:3: 'save here' has no place in a network game
--headless --watch 127.0.0.1:9 --script states.script|states.script:3: 'save here' has no place in a network game
--headless --check-rollback 0|--check-rollback: '0' is not a number of frames from 1 to 16
--headless --check-rollback 17|--check-rollback: '17' is not a number of frames from 1 to 16
--headless --check-rollback 4x|--check-rollback: '4x' is not a number of frames from 1 to 16
--headless --check-rollback|option --check-rollback needs a value
--check-rollback 16|--check-rollback plays one headless machine: it needs --headless
--headless --host 127.0.0.1:0 --check-rollback 16|--check-rollback plays one headless machine
--headless --watch 127.0.0.1:9 --check-rollback 16|--check-rollback plays one headless machine
--headless --report-pace|--report-pace: a headless machine keeps no pace
--headless --report-corrections|--report-corrections is for network play (--host or --join)
--watch 127.0.0.1:9 --report-corrections|--report-corrections is for network play (--host or --join)
CASES

# Robots: the same seed plays the same game, another seed another; a robot
# alone in the port is a joystick the game finds.
printf 'robot seed 7\nat 1s key Enter\nat 2s key Space\nat 30s end\n' >seed7.script
printf 'robot seed 8\nat 1s key Enter\nat 2s key Space\nat 30s end\n' >seed8.script
"$bin" --headless --sticks robot,robot --robot-level 2,3 --script seed7.script --trace r1.txt >/dev/null 2>&1
check "robot game status" 0 $?
"$bin" --headless --sticks robot,robot --robot-level 2,3 --script seed7.script --trace r2.txt >/dev/null 2>&1
cmp -s r1.txt r2.txt; check "the same robot game twice" 0 $?
"$bin" --headless --sticks robot,robot --robot-level 2,3 --script seed8.script --trace r3.txt >/dev/null 2>&1
cmp -s r1.txt r3.txt; check "another seed, another game" 1 $?
# A recording of a robot game holds the robot's stick moves: played back
# without a robot, it is the same game.
"$bin" --headless --sticks robot,robot --robot-level 2,3 --script seed7.script --record rec.script >/dev/null 2>&1
"$bin" --headless --script rec.script --trace r4.txt >/dev/null 2>&1
cmp -s r1.txt r4.txt; check "a recorded robot game replays the same" 0 $?
# The settings file: its robots and levels play the same game as the
# command line's; the command line's win over the file's.
printf 'sticks robot,robot\nrobot-level 2,3   # a game to watch\n' >robots.conf
"$bin" --headless --config robots.conf --script seed7.script --trace r5.txt >/dev/null 2>&1
check "a robot game from the settings file: status" 0 $?
cmp -s r1.txt r5.txt; check "a robot game from the settings file, the same game" 0 $?
printf 'sticks none\nrobot-level 5\nvolume 10\n' >none.conf
"$bin" --headless --config none.conf --sticks robot,robot --robot-level 2,3 --volume 70 --script seed7.script \
  --trace r6.txt >/dev/null 2>&1
check "the command line over the settings file: status" 0 $?
cmp -s r1.txt r6.txt; check "the command line over the settings file, its game" 0 $?
# Headless, --config's file is read (no joystick in it) ...
out=$("$bin" --headless --config none.conf --script seed7.script 2>/dev/null); st=$?
check "headless with --config: status" 1 "$st"
check "headless with --config: no joystick" "Where the HELL is the Joystick" "$out"
# ... and one's own file is not, a bad one neither, while the window's run
# stops at it: at a bad value, after a warning of the unknown setting before
# it (passed over: a newer version's, perhaps).
mkdir -p xdg/pelixorn
printf 'scale 2\nbogus 1\nvolume 101\n' >xdg/pelixorn/pelixorn.conf
XDG_CONFIG_HOME=$work/xdg "$bin" --headless --script seed7.script --trace h1.txt >/dev/null 2>&1
check "headless, one's own bad settings file: status" 0 $?
"$bin" --headless --script seed7.script --trace h2.txt >/dev/null 2>&1
cmp -s h1.txt h2.txt; check "headless, one's own settings file left unread" 0 $?
msg=$(XDG_CONFIG_HOME=$work/xdg env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$bin" </dev/null 2>&1 >/dev/null); st=$?
check "the window, one's own bad settings file: status" 2 "$st"
check "the window, one's own bad settings file: message" "pelixorn: $work/xdg/pelixorn/pelixorn.conf:2: unknown setting 'bogus', passed over (a newer version's, perhaps)
pelixorn: $work/xdg/pelixorn/pelixorn.conf:3: volume: '101' is not a whole number from 0 to 100" "$msg"
# HOME's, with XDG_CONFIG_HOME unset, empty or relative.
mkdir -p home/.config/pelixorn
cp xdg/pelixorn/pelixorn.conf home/.config/pelixorn/
for xdg in unset "" relative/conf; do
  if [ "$xdg" = unset ]; then setting="-u XDG_CONFIG_HOME"; else setting="XDG_CONFIG_HOME=$xdg"; fi
  # shellcheck disable=SC2086
  msg=$(env -u DISPLAY -u WAYLAND_DISPLAY $setting HOME="$work/home" timeout 20 "$bin" </dev/null 2>&1 >/dev/null); st=$?
  check "HOME's settings file, XDG_CONFIG_HOME $xdg: status" 2 "$st"
  check "HOME's settings file, XDG_CONFIG_HOME $xdg: message" \
    "pelixorn: $work/home/.config/pelixorn/pelixorn.conf:2: unknown setting 'bogus', passed over (a newer version's, perhaps)
pelixorn: $work/home/.config/pelixorn/pelixorn.conf:3: volume: '101' is not a whole number from 0 to 100" "$msg"
done
"$bin" --help | grep -q 'Ctrl+F1'; check "help tells the keys" 0 $?
"$bin" --help | grep -q 'pelixorn/pelixorn.conf'; check "help tells the settings file" 0 $?
out=$("$bin" --headless --sticks none,robot --script seed7.script 2>&1); st=$?
check "a robot alone status" 0 "$st"
check "a robot alone, no message" "" "$out"
"$bin" --help | grep -q -- --solo; check "help tells how to play alone" 0 $?

# Nothing to read: the run waits for a key the script does not give.
"$bin" --headless >/dev/null 2>err.txt
check "starved status" 3 $?
grep -q "waits for a key" err.txt; check "starved message" 0 $?

# No joystick: the message on standard output, status 1.
out=$("$bin" --headless --sticks none 2>/dev/null); st=$?
check "no joystick status" 1 "$st"
check "no joystick message" "Where the HELL is the Joystick" "$out"

# scripts/play.sh builds in its clone and runs the game where it is started,
# with its arguments as given: a clone of the script with what it calls
# (deps.sh, cmake) stood in for, the game one that tells where it runs.
mkdir -p "play clone/scripts" player stand-in
cp "$src/scripts/play.sh" "play clone/scripts/"
printf '#!/bin/sh\nexit 0\n' >"play clone/scripts/deps.sh"
cat >stand-in/cmake <<'CMAKE'
#!/bin/sh
[ "$1" = --build ] || exit 0
mkdir -p "$2" && printf '#!/bin/sh\nprintf "%%s|" "$PWD" "$@"\n' >"$2/pelixorn" && chmod +x "$2/pelixorn"
CMAKE
chmod +x "play clone/scripts/deps.sh" stand-in/cmake
out=$(cd player && PATH="$work/stand-in:$PATH" "../play clone/scripts/play.sh" --config my.conf "two words" 2>&1)
check "play.sh: the game runs where it is started, with the arguments given" "$work/player|--config|my.conf|two words|" "$out"
[ -x "play clone/build-play/pelixorn" ]; check "play.sh: the build is in the clone" 0 $?

"$bin" --help | grep -q -- --headless; check "help" 0 $?
# The README's options are --help's, word for word.
readme_options=$(sed -n '/^pelixorn \[options\]$/,/^```$/p' "$src/README.md" | sed '1d;$d')
help_options=$("$bin" --help | sed -n '2,/^keys:$/p' | sed '$d')
if [ -z "$help_options" ] || [ "$readme_options" != "$help_options" ]; then
  echo "FAIL: the README's options are not --help's:"; diff <(echo "$readme_options") <(echo "$help_options"); fail=1
fi
"$bin" --help | grep -q -- --version; check "--version in the help" 0 $?
out=$("$bin" --version); check "version status" 0 $?
case "$out" in "pelixorn "[0-9]*) ;; *) echo "FAIL: --version prints '$out'"; fail=1 ;; esac

# ---- runs that must not be taken for a success, nor cost a file --------------
# Each row: the status, a piece of the message it must give, a piece it must
# not give (or nothing), and the command.  Every file in the folder must be
# left as it was (and nothing new beside them, no temporary file either), and
# no message may hold a control character of what it quotes.
mkdir runs && cd runs || exit 1
printf 'precious\n' >keep.txt
ln -s keep.txt keep-link
mkdir folder
# A game to its first key wait and on: keys, then the end at 2 s.
printf 'at 0.5s key Enter\nat 1s key Space\nat 2s end\n' >play.script
{ cat play.script; printf 'at 1.5s shot /dev/full\n'; } >full-shot.script
{ cat play.script; for i in 1 2 3 4 5; do printf 'at 0.%ds shot nodir/%d.png\n' "$i" "$i"; done; } >nodir-shots.script
{ cat play.script; printf 'at 1.5s shot keep.txt/x.png\n'; } >file-as-folder.script
{ cat play.script; printf 'at 1.5s shot /dev/stdout\n'; } >stdout-shot.script
{ cat play.script; printf 'at 1.5s shot ./keep.txt\n'; } >shot-keep.script
{ cat play.script; printf 'at 3s shot late.png\n'; } >late-shot.script
printf 'at 1s key \033]0;HACKED\007\n' >hacked.script
printf 'at 1s key a\000b\n' >nul.script
printf 'clock 4294967308:00:00\n' >overflow.script
head -c 1100000 /dev/zero | tr '\0' '#' >big.script
{ printf 'at 1s key Enter # '; head -c 2000 /dev/zero | tr '\0' x; echo; } >long-line.script
printf 'scale 2\nscal 3\nvolume loud\n' >bad.conf
printf 'volume 60\ntrace t.txt\n' >trace.conf
printf 'scal 3\n' >newer.conf
printf 'keys-a I J K L\nkeys-b Up Left Down K\n' >shared.conf
printf '\033]0;HACKED\007 1\nvolume loud\n' >hacked.conf
printf 'keys-a I J K \033[2J\n' >hacked-key.conf
head -c 70000 /dev/zero | tr '\0' '#' >big.conf
{ printf 'scale 2 # '; head -c 2000 /dev/zero | tr '\0' x; echo; } >long-line.conf
mkdir -p xdg-bad/pelixorn
cp bad.conf xdg-bad/pelixorn/pelixorn.conf
snapshot() { find . -type f -exec md5sum {} + | sort; find . -type l -printf '%p -> %l\n' | sort; }
noscreen="env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER timeout 20"
# A game in text mode whose folder gone/ is taken away once it shows its
# title, then asked to end (SIGTERM: status 0, its files written): what the
# options given write there is lost.  Its keyboard is a pipe that stays open.
mkfifo ../keyboard.fifo
# shellcheck disable=SC2317  # called from the table below
removed_mid_game() {
  mkdir gone
  rm -f ../removed-screen.txt
  $noscreen "$bin" "$@" <>../keyboard.fifo >../removed-screen.txt &
  local game=$!
  for _ in $(seq 500); do grep -q 'Please press' ../removed-screen.txt 2>/dev/null && break; sleep 0.02; done
  rm -rf gone
  kill -TERM "$game"
  wait "$game"
}
while IFS='|' read -r want_status want absent cmd; do
  [ -z "$cmd" ] && continue
  before=$(snapshot)
  msg=$(eval "$cmd" 2>&1 >/dev/null); st=$?
  check "status of: $cmd" "$want_status" "$st"
  case "$msg" in *"$want"*) ;; *) echo "FAIL: message of '$cmd' lacks '$want': $msg"; fail=1 ;; esac
  if [ -n "$absent" ]; then
    case "$msg" in *"$absent"*) echo "FAIL: message of '$cmd' has '$absent': $msg"; fail=1 ;; esac
  fi
  if printf '%s' "$msg" | tr -d '\n' | LC_ALL=C grep -q '[[:cntrl:]]'; then
    echo "FAIL: a control character in the message of '$cmd'"; fail=1
  fi
  after=$(snapshot)
  [ "$before" = "$after" ] || { echo "FAIL: '$cmd' changed the files:"; diff <(echo "$before") <(echo "$after"); fail=1; }
done <<'RUNS'
4|cannot write the trace /dev/full||"$bin" --headless --script play.script --trace /dev/full
4|cannot write the sound /dev/full||"$bin" --headless --script play.script --wav /dev/full
4|cannot write the screenshot /dev/full||"$bin" --headless --script play.script --shot-at-end /dev/full
4|cannot write the screenshot /dev/full: ||"$bin" --headless --script full-shot.script
4|cannot write the screenshot late.png: the program ended at 2.000000 s, before its time (script line 4)||"$bin" --headless --script late-shot.script
4|cannot write the trace /dev/stdout: standard output is closed||"$bin" --headless --script play.script --trace /dev/stdout >&-
4|cannot write the sound /dev/fd/1: standard output is closed||"$bin" --headless --script play.script --wav /dev/fd/1 >&-
4|cannot write the screenshot /proc/self/fd/1: standard output is closed||"$bin" --headless --script play.script --shot-at-end /proc/self/fd/1 >&-
4|cannot write the screenshot /dev/stdout: standard output is closed (script line 4)||"$bin" --headless --script stdout-shot.script >&-
4|cannot write the recording /dev/stdout: standard output is closed||"$bin" --headless --script play.script --record /dev/stdout >&-
4|cannot write the trace gone/t.txt: ||removed_mid_game --trace gone/t.txt
4|cannot write the sound gone/s.wav: there is no folder gone||removed_mid_game --wav gone/s.wav
4|cannot write the recording gone/r.rec: it was removed or moved away while it was written||removed_mid_game --record gone/r.rec
4|||"$bin" --headless --script play.script --trace /dev/stderr 2>&-
2|cannot write the sound /nonexistent/w.wav||"$bin" --headless --script play.script --trace keep.txt --wav /nonexistent/w.wav
2|cannot write the screenshot folder (--shot-at-end): it is a folder||"$bin" --headless --script play.script --trace keep.txt --shot-at-end folder
2|--trace and --wav name the same file ./X||"$bin" --headless --script play.script --trace X --wav ./X
2|--wav and --shot-at-end name the same file keep-link||"$bin" --headless --script play.script --wav keep.txt --shot-at-end keep-link
2|--trace and --shot-at-end name the same file||"$bin" --headless --script play.script --trace new.txt --shot-at-end "$PWD/new.txt"
2|--trace would write over the script play.script||"$bin" --headless --script play.script --trace ./play.script
2|--trace and the shot of script line 4 name the same file ./keep.txt||"$bin" --headless --script shot-keep.script --trace keep-link
2|cannot write the screenshot nodir/1.png (the shot of script line 4): there is no folder nodir|nodir/2.png|"$bin" --headless --script nodir-shots.script
2|keep.txt is not a folder||"$bin" --headless --script file-as-folder.script
2|/dev/zero: cannot read the script: not a regular file||"$bin" --headless --script /dev/zero
2|/: cannot read the script: it is a folder||"$bin" --headless --script /
2|big.script: cannot read the script: larger than 1024 KiB||"$bin" --headless --script big.script
2|long-line.script:1: a line longer than 1000 characters||"$bin" --headless --script long-line.script
2|hacked.script:1: unknown key '\x1B]0;HACKED\x07'||"$bin" --headless --script hacked.script
2|nul.script:1: unknown key 'a\x00b'||"$bin" --headless --script nul.script
2|overflow.script:1: expected 'clock HH:MM:SS'||"$bin" --headless --script overflow.script
2|unknown option --\x1B]0;HACKED\x07||"$bin" $'--\e]0;HACKED\a'
2|--sticks: 'pad,\x1B[2J' is not||"$bin" --sticks $'pad,\e[2J'
2|--robot-level: '\x1B[2J' is not||"$bin" --solo --robot-level $'\e[2J'
2|--join: '\x1B[2J' is not a port number||"$bin" --join $'127.0.0.1:\e[2J'
2|--host: '\x1B]0;HACKED\x07' is not a port number||"$bin" --host $':\e]0;HACKED\a'
2|--join: '\x1B[2J' is no host name or address||"$bin" --join $'\e[2J:7667'
2|--join: give the host's address (there is no window to ask in)||"$bin" --headless --join
2|--host and --join: one machine hosts, the other joins||"$bin" --host --join
2|--host: 'a\x01b\x9B' is no host name or address||"$bin" --host=$'a\x01b\x9b:7667'
6|no network game: 'fe80::zz' is no IPv6 address|IPv4 only|"$bin" --headless --join 'fe80::zz'
6|no network game: '1:2:3:4:5:6:7:8:9' is no IPv6 address||"$bin" --headless --host '[1:2:3:4:5:6:7:8:9]:0'
2|--join: '[::1' is no [address] or [address]:port||"$bin" --join '[::1'
2|--join: '::1:7667' reads as an IPv6 address and a port: write [::1]:7667 (or [::1:7667] for the address alone)||"$bin" --join ::1:7667
2|--watch: '::1:7667' reads as an IPv6 address and a port: write [::1]:7667||"$bin" --watch ::1:7667
2|--host: 'fe80::1:7667' reads as an IPv6 address and a port: write [fe80::1]:7667||"$bin" --host fe80::1:7667
2|--join: '0' is not a port number from 1 to 65535||"$bin" --join 127.0.0.1:0
2|--watch: '0' is not a port number from 1 to 65535||"$bin" --watch '[::1]:0'
2|--join: '70000' is not a port number from 1 to 65535||"$bin" --join=example.org:70000
2|--host: '65536' is not a port number from 0 to 65535 (0: any free one)||"$bin" --host :65536
2|--join: ':7667' names no host||"$bin" --join :7667
2|--watch: '' names no host||"$bin" --watch ''
2|--watch: 'x' is not a port number||"$bin" --watch '[::1]:x'
2|--trace: an empty file name||"$bin" --headless --script play.script --trace ""
2|option --he is ambiguous: --headless or --help?||"$bin" --he
2|bad.conf:3: volume: 'loud' is not a whole number from 0 to 100|usage|"$bin" --config bad.conf --headless --script play.script --trace new.txt
2|xdg-bad/pelixorn/pelixorn.conf:3: volume: 'loud' is not a whole number from 0 to 100|usage|XDG_CONFIG_HOME="$PWD/xdg-bad" $noscreen "$bin" --trace new.txt --record new.rec </dev/null
0|newer.conf:1: unknown setting 'scal', passed over (a newer version's, perhaps)|usage|"$bin" --config newer.conf --headless --script play.script
2|trace.conf:2: 'trace' is for the command line, not a settings file||"$bin" --config trace.conf --headless --script play.script
2|shared.conf:2: keys-b: K is a key of stick A too (I J K L)||"$bin" --config shared.conf --headless --script play.script --wav new.wav
2|--keys-b: I is a key of stick A too (I J K L)||"$bin" --keys-a "I J K L" --keys-b "Up Left Down I" --trace new.txt
2|hacked.conf:1: unknown setting '\x1B]0;HACKED\x07', passed over||"$bin" --config hacked.conf
2|hacked-key.conf:1: keys-a: '\x1B[2J' is no key's name||"$bin" --config hacked-key.conf
2|big.conf: cannot read the settings: larger than 64 KiB||"$bin" --config big.conf
2|long-line.conf:1: a line longer than 1000 characters||"$bin" --config long-line.conf
2|/dev/zero: cannot read the settings: not a regular file||"$bin" --config /dev/zero --headless --script play.script
2|folder: cannot read the settings: it is a folder||"$bin" --config folder
2|missing.conf: cannot read the settings: No such file or directory||"$bin" --config missing.conf --shot-at-end new.png
1|the program waits for a key and standard input has ended|ALSA lib|$noscreen "$bin" <&-
1|the program waits for a key and standard input has ended|ALSA lib|$noscreen "$bin" 0>/dev/null
1|the program waits for a key and standard input has ended|ALSA lib|TERM=dumb $noscreen "$bin" </dev/null
1|play.script was played in the window and replays only in one; pelixorn --headless --script play.script plays it|standard input|$noscreen env SDL_VIDEODRIVER=x11 "$bin" --replay play.script --trace new.txt </dev/null
RUNS
# A pipe is written as it is.
"$bin" --headless --script play.script --trace /dev/stdout 2>/dev/null | grep -q "out 201"
check "the trace into a pipe" 0 $?
# Standard output opened by the shell is written through as it is: appended
# to, not emptied nor replaced.
printf 'before\n' >appended.txt
printf 'before\n' >appended-rec.txt
"$bin" --headless --script play.script --trace /dev/stdout --record /dev/stderr >>appended.txt 2>>appended-rec.txt
check "the trace and the recording appended: status" 0 $?
check "the trace appended: what was there" before "$(head -n 1 appended.txt)"
check "the recording appended: what was there" before "$(head -n 1 appended-rec.txt)"
grep -q "out 201" appended.txt; check "the trace appended" 0 $?
grep -q "^# A game recorded by PELIXORN" appended-rec.txt; check "the recording appended" 0 $?
cd .. || exit 1

# Text mode where the output cannot be drawn on (a file, TERM=dumb): plain
# lines, no sequences; and the sound's absence said once, in our words.
for term in dumb xterm; do
  TERM=$term $noscreen "$bin" </dev/null >plain.txt 2>plain-err.txt
  check "text mode into a file, TERM=$term: status" 1 $?
  LC_ALL=C grep -q $'\033' plain.txt; check "no sequences into a file, TERM=$term" 1 $?
  grep -q 'Please press "Enter"' plain.txt; check "the title as lines, TERM=$term" 0 $?
  [ "$(grep -c 'no sound' plain-err.txt)" -le 1 ] || { echo "FAIL: 'no sound' said more than once"; fail=1; }
done

# A game recorded in text mode replays there with the keyboard closed or at
# its end (a replay's keys are the recording's): to the same end, with the
# same trace.
keys() { printf '\n'; sleep 0.3; printf 'x'; sleep 0.8; printf 'x'; sleep 0.3; printf 'n'; sleep 0.3; printf '\n'; }
keys | $noscreen "$bin" --record text.rec --trace text.trace >/dev/null 2>&1
check "a game recorded in text mode: status" 0 $?
grep -q '^display text' text.rec; check "a recording of text mode" 0 $?
for stdin in '</dev/null' '<&-'; do
  eval '$noscreen env SDL_VIDEODRIVER=x11 "$bin" --replay text.rec --trace replayed.trace >/dev/null 2>replay-err.txt '"$stdin"
  check "the text mode recording replayed, standard input $stdin: status" 0 $?
  cmp -s text.trace replayed.trace; check "the text mode recording replayed, standard input $stdin: the trace" 0 $?
done
# So too a headless game in text mode: its recording says so, and replays
# to the same trace headless and in the terminal.
printf 'display text\nat 1s key Enter\nat 2s key x\nat 4s key x\nat 5s key n\nat 6s key Enter\n' >text.script
"$bin" --headless --script text.script --trace text-headless.trace --record text-headless.rec 2>/dev/null
check "a headless game in text mode recorded: status" 0 $?
sed 1d text.script >window.script
"$bin" --headless --script window.script --trace window-headless.trace 2>/dev/null
cmp -s text-headless.trace window-headless.trace
check "a headless game in text mode is another game than the window's" 1 $?
"$bin" --headless --script text-headless.rec --trace text-headless-again.trace 2>/dev/null
check "a headless recording of text mode replayed headless: status" 0 $?
cmp -s text-headless.trace text-headless-again.trace
check "a headless recording of text mode replayed headless: the trace" 0 $?
$noscreen env SDL_VIDEODRIVER=x11 "$bin" --replay text-headless.rec --trace text-headless-replayed.trace \
  </dev/null >/dev/null 2>replay-err.txt
check "a headless recording of text mode replayed in the terminal: status" 0 $?
cmp -s text-headless.trace text-headless-replayed.trace
check "a headless recording of text mode replayed in the terminal: the trace" 0 $?
exit $fail
