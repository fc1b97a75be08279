#!/usr/bin/env bash
# The program from the command line: the example script plays to the end,
# the same script gives the same output byte for byte, bad options and bad
# script lines are refused with status 2, robot games follow their seed, and
# the no-joystick message.
set -u
bin=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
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
--headless --wav /nonexistent/dir/s.wav|cannot write /nonexistent/dir/s.wav
--headless --shot-at-end /nonexistent/dir/s.png|cannot write /nonexistent/dir/s.png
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

"$bin" --help | grep -q -- --headless; check "help" 0 $?
"$bin" --help | grep -q -- --version; check "--version in the help" 0 $?
out=$("$bin" --version); check "version status" 0 $?
case "$out" in "pelixorn "[0-9]*) ;; *) echo "FAIL: --version prints '$out'"; fail=1 ;; esac
exit $fail
