#!/bin/bash
# Text mode: the game with no display, in a real terminal (a tmux pane), as
# a player sees and types it; and the terminal as it is left afterwards,
# however the game ends.
#   terminal_tmux.sh PELIXORN_BINARY
# Exits 77 (skipped) when tmux is not installed.
set -u

bin=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
command -v tmux >/dev/null 2>&1 || { echo "tmux is not installed: skipped"; exit 77; }

work=$(mktemp -d)
# A tmux server of our own for each case (a server being killed may still
# answer a new client for a moment).
cases=0
sock="pelixorn-terminal-$$-0"
tm() { tmux -L "$sock" "$@"; }
trap 'for i in $(seq 0 "$cases"); do tmux -L "pelixorn-terminal-$$-$i" kill-server 2>/dev/null; done; rm -rf "$work"' EXIT
cd "$work" || exit 1

LSAN_OPTIONS="suppressions=$here/window_lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
failures=0
case_name=
# How long a wait for the game may take before it counts as a hang: long
# enough for a sanitized build on a machine busy with other tests.
tries=600  # of 0.1 s

fail() {
    echo "FAIL [$case_name]: $*"
    echo "--- the screen:"
    tm capture-pane -p -t game 2>/dev/null
    echo "--- the game's messages:"
    cat err.txt 2>/dev/null
    failures=$((failures + 1))
    tm kill-server 2>/dev/null
    return 1
}

screen() { tm capture-pane -p -t game; }
row() { screen | sed -n "${1}p"; }

rstrip() { local s=$1; while [ "${s% }" != "$s" ]; do s=${s% }; done; printf '%s' "$s"; }

# Waits (at most a minute) until row R holds TEXT at column C (from 1).  The
# pane's rows come without their trailing blanks.
await_text() {  # R C TEXT
    local i=0 line want
    want=$(rstrip "$3")
    while :; do
        line=$(row "$1")
        [ "$(rstrip "${line:$(($2 - 1)):${#3}}")" = "$want" ] && return 0
        i=$((i + 1))
        [ "$i" -lt "$tries" ] || { fail "row $1 column $2 does not read '$3' but '$line'"; return 1; }
        sleep 0.1
    done
}

# Waits until row R holds TEXT centred as the game centres it: from column
# (40 - length) / 2.
await_centred() {  # R TEXT
    await_text "$1" $(((40 - ${#2}) / 2)) "$2"
}

# Waits (at most a minute) until the pane reads just so: each ROW=TEXT given
# (TEXT without its trailing blanks), every other row blank.
await_screen() {  # ROW=TEXT...
    local i=0 r entry want
    local -A at=()
    for entry in "$@"; do at[${entry%%=*}]=${entry#*=}; done
    want=$(for r in $(seq 1 "$(tm display -p -t game '#{pane_height}')"); do printf '%s\n' "${at[$r]:-}"; done)
    until [ "$(screen)" = "$want" ]; do
        i=$((i + 1))
        [ "$i" -lt "$tries" ] || { fail "the screen does not read as it should:"$'\n'"$want"; return 1; }
        sleep 0.1
    done
}

# The game in a pane of its own (80 x 30, or COLS x ROWS), with no display to
# be had; once it ends the pane's shell notes its status and the terminal's
# settings, and says so.  In the pane of 80 x 30 it waits for the title.
start_game() {  # NAME [--size COLS ROWS] [OPTIONS...] (options of plain words)
    case_name=$1
    shift
    rm -f status stty err.txt trace.txt game.rec
    tm kill-server 2>/dev/null
    cases=$((cases + 1))
    sock="pelixorn-terminal-$$-$cases"
    local cols=80 rows=30
    if [ "${1:-}" = --size ]; then
        cols=$2 rows=$3
        shift 3
    fi
    tm new-session -d -x "$cols" -y "$rows" -s game \
        "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER '$bin' $* 2>err.txt; echo \$? >status.new; mv status.new status; stty -a >stty; echo after; sleep 600"
    tm set-option -t game remain-on-exit on >/dev/null
    [ "$cols" -ne 80 ] || [ "$rows" -ne 30 ] || await_centred 24 ' Please press "Enter" ' || return 1
}

game_pid() { pgrep -P "$(tm display -p -t game '#{pane_pid}')" | head -n 1; }

# Waits for the game to end; its status must be WANT.
await_end() {  # WANT
    local i=0 got
    until [ -s status ]; do
        i=$((i + 1))
        [ "$i" -lt "$tries" ] || { fail "the game did not end"; return 1; }
        sleep 0.1
    done
    got=$(cat status)
    if [ "$1" = failure ]; then
        [ "$got" -ne 0 ] || { fail "the game ended with status 0"; return 1; }
    else
        [ "$got" = "$1" ] || { fail "the game ended with status $got, not $1"; return 1; }
    fi
}

# The terminal is as the shell left it: line input, echo, the cursor shown,
# the user's own screen back, no colour left on.
expect_sane_terminal() {
    local i=0
    until [ -s stty ] && screen | grep -q '^after'; do
        i=$((i + 1))
        [ "$i" -lt "$tries" ] || { fail "the shell did not go on after the game"; return 1; }
        sleep 0.1
    done
    for flag in icanon echo isig icrnl; do
        grep -q -E "(^| )$flag( |$)" stty || { fail "the terminal is left without $flag: $(grep -o -E -- "-$flag" stty)"; return 1; }
    done
    local state
    state=$(tm display -p -t game '#{cursor_flag} #{alternate_on}')
    [ "$state" = "1 0" ] || { fail "cursor shown / alternate screen: '$state', not '1 0'"; return 1; }
    tm capture-pane -e -p -t game | grep -q $'^after$' || { fail "colours are left on: $(tm capture-pane -e -p -t game | grep after | cat -v)"; return 1; }
    if [ "${1:-}" != crashed ] && grep -q -E "Sanitizer|runtime error" err.txt; then
        fail "sanitizer report"
        return 1
    fi
    echo "ok [$case_name]"
}

# ---- a whole game, typed as a player types it
play() {
    start_game "title, a game, the prompt, the farewell" || return
    # The title at its rows and columns, in its colours.
    await_centred 5 " P   E   L   I   X   O   R   N" || return
    await_centred 12 "By                   " || return
    await_centred 14 "Tod Wellhurn     " || return
    await_centred 20 "            & Corwin Faulstay" || return
    tm capture-pane -e -p -t game | sed -n 5p | grep -q $'\e\\[94m P   E' || { fail "the title is not light blue"; return; }
    tm capture-pane -e -p -t game | sed -n 24p | grep -q $'\e\\[93m Please' || { fail "'Please press Enter' is not yellow"; return; }

    tm send-keys -t game Enter
    await_centred 20 "Press Any Key To Start" || return
    await_text 24 5 "Score = 0" || return
    await_text 24 24 "Score = 0" || return
    tm send-keys -t game x
    await_centred 20 "                      " || return
    sleep 1
    tm send-keys -t game x   # ends the game
    await_centred 20 "Another game perhaps (y/n)?" || return
    # Keys that are not y or n leave the question: arrows, F-keys, Esc.
    tm send-keys -t game Up F1 Home Escape q
    sleep 0.5
    await_centred 20 "Another game perhaps (y/n)?" || return
    [ -z "$(row 12 | tr -d ' ')" ] || { fail "something came of the keys that were not y or n: $(row 12)"; return; }
    tm send-keys -t game n
    await_centred 12 "Thanks, see you soon!" || return
    await_centred 24 "Press any Key" || return
    # A lone Esc is a key too.
    tm send-keys -t game Escape
    await_end 0 || return
    expect_sane_terminal
}

# ---- the ways out: each gives the terminal back
ends_by_signal() {  # SIGNAL STATUS
    start_game "SIG$1 at the title" || return
    local pid
    pid=$(game_pid)
    [ -n "$pid" ] || { fail "no game process"; return; }
    kill -"$1" "$pid"
    await_end "$2" || return
    expect_sane_terminal
}

# A signal in the middle of a game: the program ends as STATUS says
# ("failure" for any failing status) and gives the terminal back.  Asked to
# end (status 0), it writes its files whole first: the trace of the game, a
# recording to its end line.
signal_in_play() {  # WHAT SIGNAL STATUS [crashed]
    start_game "$1" --trace trace.txt --record game.rec || return
    tm send-keys -t game Enter
    await_centred 20 "Press Any Key To Start" || return
    tm send-keys -t game x
    sleep 0.5
    kill -"$2" "$(game_pid)"
    await_end "$3" || return
    if [ "$3" = 0 ]; then
        grep -q " key 120$" trace.txt || { fail "no trace of the game"; return; }
        [ "$(tail -n 1 game.rec | sed 's/^at [0-9]*us //')" = end ] || { fail "the recording does not end: $(tail -n 1 game.rec)"; return; }
    fi
    expect_sane_terminal ${4:-}
}

ends_by_signal_in_play() {  # SIGNAL STATUS
    signal_in_play "SIG$1 during a game" "$1" "$2"
}

# A crash: the sanitizer build reports it (and fails in its own way), the
# others die of the signal; either way the terminal comes back.
crashes() {  # SIGNAL
    signal_in_play "SIG$1 (a crash) during a game" "$1" failure crashed
}

# Stopped from outside: the shell has its terminal while the game is
# stopped; continued, the game takes it again, draws its screen again and
# reads keys as before.
stopped_and_continued() {
    start_game "stopped and continued" || return
    local pid tty i=0
    pid=$(game_pid)
    tty=$(tm display -p -t game '#{pane_tty}')
    kill -TSTP "$pid"
    until grep -q -E 'State:.*(T|stopped)' "/proc/$pid/status"; do
        i=$((i + 1))
        [ "$i" -lt "$tries" ] || { fail "the game did not stop"; return; }
        sleep 0.1
    done
    stty -a <"$tty" | grep -q -E '(^| )icanon( |$)' || { fail "the terminal is raw while the game is stopped"; return; }
    [ "$(tm display -p -t game '#{alternate_on}')" = 0 ] || { fail "the game's screen stays while it is stopped"; return; }
    kill -CONT "$pid"
    await_centred 5 " P   E   L   I   X   O   R   N" || return
    await_centred 24 ' Please press "Enter" ' || return
    stty -a <"$tty" | grep -q -E '(^| )-icanon( |$)' || { fail "the terminal is not raw again"; return; }
    tm send-keys -t game Enter
    await_centred 20 "Press Any Key To Start" || return
    # A smaller pane: the screen drawn again, whole.
    tm resize-window -t game -x 60 -y 27
    await_text 24 5 "Score = 0" || return
    await_centred 20 "Press Any Key To Start" || return
    kill -TERM "$pid"
    await_end 0 || return
    expect_sane_terminal
}

# ---- a terminal smaller than the 40 x 25 grid: the part of it that fits,
# cut at the terminal's edge and never wrapped onto other texts, one line
# that says so, and all of it drawn again at each new size.
small_terminal() {
    start_game "a terminal of 30 x 20, resized" --size 30 20 || return
    local x=$'\u00d7'
    await_screen "5=     P   E   L   I   X   O   R" "12=        By" "14=          Tod Wellhurn" \
        "16=             Marlow Teskett" "18=                Henrik Dolavan" "20=30 $x 20: needs 40 $x 25" || return
    # The game's screen: its texts are on rows 20 and 24, out of sight.
    tm send-keys -t game Enter
    await_screen "20=30 $x 20: needs 40 $x 25" || return
    # Rows to spare: the second score cut at the edge, the line below the grid.
    tm resize-window -t game -x 30 -y 26
    await_screen "20=        Press Any Key To Start" "24=    Score = 0          Score =" \
        "26=30 $x 26: needs 40 $x 25" || return
    # Columns to spare: the line beside the grid's last row.
    tm resize-window -t game -x 80 -y 24
    await_screen "20=        Press Any Key To Start" \
        "24=    Score = 0          Score = 0         80 $x 24: PELIXORN needs 40 $x 25" || return
    # Large enough: the whole grid, and no word of a size.
    tm resize-window -t game -x 80 -y 30
    await_screen "20=        Press Any Key To Start" "24=    Score = 0          Score = 0" || return
    # Smaller again in the middle of a game, which goes on and ends as ever.
    tm send-keys -t game x
    await_screen "24=    Score = 0          Score = 0" || return
    tm resize-window -t game -x 30 -y 20
    await_screen "20=30 $x 20: needs 40 $x 25" || return
    tm send-keys -t game x
    sleep 0.5
    tm send-keys -t game n
    await_screen "12=        Thanks, see you soon!" "20=30 $x 20: needs 40 $x 25" || return
    tm send-keys -t game Enter
    await_end 0 || return
    expect_sane_terminal
}

ctrl_c() {
    start_game "Ctrl+C" || return
    tm send-keys -t game Enter
    await_centred 20 "Press Any Key To Start" || return
    tm send-keys -t game C-c
    await_end 0 || return
    expect_sane_terminal
}

# The terminal itself gone (its window closed, the desktop logging out): its
# SIGHUP ends the program as asked, status 0, its files whole.  The pane's
# first process stays (it ignores the hangup) to note the status.
terminal_gone() {
    case_name="the terminal gone"
    rm -f status trace.txt game.rec err.txt
    tm kill-server 2>/dev/null
    cases=$((cases + 1))
    sock="pelixorn-terminal-$$-$cases"
    tm new-session -d -x 80 -y 30 -s game "perl -e '\$SIG{HUP} = q(IGNORE); my \$p = fork; if (!\$p) { \$SIG{HUP} = q(DEFAULT); exec @ARGV } waitpid \$p, 0; open my \$f, q(>), q(status.new); print \$f \$? & 127 ? 128 + (\$? & 127) : \$? >> 8; close \$f; rename q(status.new), q(status)' env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER '$bin' --trace trace.txt --record game.rec 2>err.txt"
    await_centred 24 ' Please press "Enter" ' || return
    tm send-keys -t game Enter
    await_centred 20 "Press Any Key To Start" || return
    tm kill-server
    await_end 0 || return
    grep -q " key 13$" trace.txt || { fail "no trace of the game"; return; }
    [ "$(tail -n 1 game.rec | sed 's/^at [0-9]*us //')" = end ] || { fail "the recording does not end: $(tail -n 1 game.rec)"; return; }
    if grep -q -E "Sanitizer|runtime error" err.txt; then fail "sanitizer report"; return; fi
    echo "ok [$case_name]"
}

# ---- no keyboard at all: standard input at its end
no_keyboard() {
    case_name="standard input at its end"
    local status=0
    env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$bin" </dev/null >out.txt 2>err.txt || status=$?
    [ "$status" -eq 1 ] || { fail "status $status, not 1"; return; }
    grep -q "standard input has ended" err.txt || { fail "no word of why: $(cat err.txt)"; return; }
    grep -q "P   E   L   I   X   O   R   N" out.txt || { fail "no title before it"; return; }
    # Keys from a pipe: Enter at the title, one to start, one to end the
    # game; then the prompt needs a key the pipe no longer has.
    status=0
    printf '\nxx' | env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$bin" >out.txt 2>err.txt || status=$?
    [ "$status" -eq 1 ] || { fail "piped keys: status $status, not 1"; return; }
    grep -q "Another game perhaps" out.txt || { fail "the piped keys did not play through to the prompt"; return; }
    echo "ok [$case_name]"
}

play
ends_by_signal TERM 0
ends_by_signal HUP 0
ends_by_signal_in_play TERM 0
ends_by_signal_in_play HUP 0
ends_by_signal_in_play INT 0
ends_by_signal_in_play QUIT 131
crashes SEGV
crashes ABRT
crashes BUS
stopped_and_continued
small_terminal
ctrl_c
terminal_gone
no_keyboard

if [ "$failures" -gt 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
