# Sourced by the tests of a game met by a code: the two players' scripts
# (host.script for the left paddle, guest.script for the right, the guest
# starting the game and answering the prompt), and both.trace, what one
# machine given both players' inputs plays, which each side's trace of the
# network game must equal; and the_game_played, the check of the two sides'
# traces.  Needs $bin and check().
cat >host.script <<'S'
at 2400017us stick A y -1
at 3100003us stick A y 0
at 3700001us stick A x 1
at 4333333us stick A x 0
S
cat >guest.script <<'S'
at 1000003us key Enter
at 1999997us key Space
at 2700013us stick B y 1
at 3100003us stick B y 0
at 5000023us key x
at 6000007us key n
at 7000019us key Enter
S
cat host.script guest.script | sort -s -t ' ' -k 2,2n >both.script
"$bin" --headless --script both.script --trace both.trace 2>/dev/null
check "one machine, both players' inputs: status" 0 $?

# the_game_played HOST_TRACE GUEST_TRACE: the two sides' traces are the same,
# the one machine's, and the guest's key ended the game.
the_game_played() {
    cmp -s "$1" "$2"
    check "the two traces are the same" 0 $?
    cmp -s both.trace "$1"
    check "the trace is the one machine's" 0 $?
    grep -q '"Another game perhaps (y/n)?"' "$1"
    check "the guest's key ended the game" 0 $?
}
