#!/bin/bash
# The rollback check (--check-rollback N): a headless game of two robots
# played with it comes out as without it, trace, sound, recording and
# picture byte for byte, also where a script's load lines put it back; a
# machine with a part left out of its save states
# (planted_fault_game unsaved) plays on unchecked, but the check stops it
# at the first frame played again that comes out otherwise, whatever N,
# with status 7.
#   rollback_check.sh PELIXORN_BINARY PLANTED_FAULT_GAME [SECONDS]
# SECONDS: the game is ended there (a sanitized build's shorter game);
# without it the game is played whole, to the prompt after the winner.
set -u
bin=$(readlink -f "$1")
planted=$(readlink -f "$2")
seconds=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail=0
check() { # what, expected, actual
    if [ "$2" != "$3" ]; then echo "FAIL: $1: expected [$2], got [$3]"; fail=1; fi
}

printf 'at 1s key Enter\nat 2s key Space\n' >game.script
[ -n "$seconds" ] && printf 'at %ss end\n' "$seconds" >>game.script
want=3 # played whole: the program waits at the prompt, the script has no more
[ -n "$seconds" ] && want=0

# run NAME PROGRAM ARGS...: the game with every output, the status in NAME.st.
run() {
    local name=$1
    shift
    timeout 600 "$@" --headless --sticks robot,robot --script game.script --trace "$name.trace" \
        --wav "$name.wav" --record "$name.rec" --shot-at-end "$name.png" 2>"$name.err"
    echo $? >"$name.st"
}

run plain "$bin"
run checked "$bin" --check-rollback 16
check "unchecked: status" "$want" "$(cat plain.st)"
check "checked: status" "$want" "$(cat checked.st)"
[ -n "$seconds" ] || grep -q '"Another game perhaps (y/n)?"' plain.trace
check "the game was played to its end" 0 $?
for f in trace wav rec png; do
    cmp -s "plain.$f" "checked.$f"
    check "the checked game's $f is the unchecked one's" 0 $?
done
cmp -s plain.err checked.err
check "the checked game says what the unchecked one says" 0 $?

# A script that puts the machine back (a load line, twice): the check
# starts again from there, and the run is the unchecked one.
printf 'at 1s key Enter\nat 2s key Space\nat 3s save here\nat 4s stick B y 0\nat 5s load here\n' >states.script
printf 'at 5.5s load here\nat 7s shot states.png\nat 9s end\n' >>states.script
for how in plain checked; do
    args=()
    [ "$how" = checked ] && args=(--check-rollback 16)
    "$bin" --headless --sticks robot,keys --script states.script --trace "states-$how.trace" --wav "states-$how.wav" \
        "${args[@]}" 2>"states-$how.err"
    check "loads, $how: status" 0 $?
    mv states.png "states-$how.png"
done
for f in trace wav png; do
    cmp -s "states-plain.$f" "states-checked.$f"
    check "loads: the checked game's $f is the unchecked one's" 0 $?
done
check "loads: the trace says both" 2 "$(grep -c 'load here' states-checked.trace)"

# The fault plays on unseen without the check; with it, the run stops at
# the frame after the fault's, played again from as far back as asked.
run unchecked-fault "$planted" unsaved
check "the fault unchecked: status" "$want" "$(cat unchecked-fault.st)"
for n in 1 16; do
    run "fault-$n" "$planted" unsaved --check-rollback "$n"
    check "the fault, --check-rollback $n: status" 7 "$(cat "fault-$n.st")"
    said=$(grep "rollback check" "fault-$n.err")
    frame=$(sed -n 's/.*check failed: frame \([0-9]*\), .*/\1/p' <<<"$said")
    from=$(sed -n 's/.*played again from frame \([0-9]*\),.*/\1/p' <<<"$said")
    check "the fault, --check-rollback $n: what it says" \
        "pelixorn: the rollback check failed: frame $frame, played again from frame $from, came out otherwise (its fingerprint differs)" \
        "$said"
    check "the fault, --check-rollback $n: played again from $n frames back" "$n" "$((frame - from))"
    echo "$frame" >"fault-$n.frame"
done
check "the fault is found at the same frame however far back" "$(cat fault-1.frame)" "$(cat fault-16.frame)"
[ "$fail" -eq 0 ] || tail -n 3 ./*.err
exit $fail
