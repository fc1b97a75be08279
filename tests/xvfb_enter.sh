# Sourced by the tests that play the real window.  run_in_xvfb runs the
# calling script again inside a virtual X display, in a directory of its
# own (removed afterwards), with --inside as its last argument, and exits
# with its status; on a failure the game's output (game.log) is shown.
#   run_in_xvfb SCREEN SCRIPT ARGS...      SCREEN like 1024x768x24
run_in_xvfb() {
    screen=$1
    shift
    work=$(mktemp -d)
    xvfb_pid=
    trap 'stop_xvfb; rm -rf "$work"' EXIT
    cd "$work" || exit 1
    start_xvfb "$screen" || exit 1
    # A mark on the root window, which a server that reset would lose.
    xprop -root -f _PELIXORN_TEST 8s -set _PELIXORN_TEST kept
    status=0
    "$@" --inside || status=$?
    if [ "$status" -ne 0 ] && [ -f game.log ]; then
        echo "--- the game's output:"
        cat game.log
    fi
    if ! xprop -root _PELIXORN_TEST 2>/dev/null | grep -q '"kept"'; then
        echo "FAIL: the X server reset between its clients (a game could have found no display)"
        status=1
    fi
    exit "$status"
}

# A virtual X display of our own ($DISPLAY and $XAUTHORITY set to it) on the
# first free display number from 99 (tests running side by side race for
# them: the one that loses tries the next), waited for until it takes
# connections.
# It does not reset when its last client goes: each game a test plays is a
# client of its own, and one that came while the server reset would find no
# display and play in the terminal instead.
start_xvfb() {
    local screen=$1 n i auth="$work/.Xauthority" cookie failed=0
    cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    : >"$auth"
    for n in $(seq 99 299); do
        [ -e "/tmp/.X$n-lock" ] && continue
        xauth -q -f "$auth" add ":$n" . "$cookie" || return 1
        : >"$work/.xvfb-display"
        # -displayfd: the server writes its number there once it takes
        # connections; one that finds the number taken ends at once.
        Xvfb ":$n" -screen 0 "$screen" -nolisten tcp -noreset -auth "$auth" -displayfd 3 \
            3>"$work/.xvfb-display" >"$work/.xvfb.log" 2>&1 &
        xvfb_pid=$!
        i=0
        while [ ! -s "$work/.xvfb-display" ] && kill -0 "$xvfb_pid" 2>/dev/null && [ "$i" -lt 600 ]; do
            i=$((i + 1))
            sleep 0.05
        done
        if [ -s "$work/.xvfb-display" ]; then
            export DISPLAY=":$n" XAUTHORITY="$auth"
            return 0
        fi
        stop_xvfb
        # Most likely another server took the number first: the next one.
        failed=$((failed + 1))
        [ "$failed" -lt 10 ] || break
    done
    echo "FAIL: no virtual X display could be started:"
    cat "$work/.xvfb.log"
    return 1
}

stop_xvfb() {
    [ -n "${xvfb_pid:-}" ] || return 0
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
}

# Inside the display: a window manager on it, waited for until it manages
# windows (it names itself on the root window); it ends with the script.
#   start_window_manager COMMAND
start_window_manager() {
    local i=0
    "$1" >wm.log 2>&1 &
    wm_pid=$!
    trap 'kill "$wm_pid" 2>/dev/null; wait "$wm_pid" 2>/dev/null' EXIT
    until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
        if ! kill -0 "$wm_pid" 2>/dev/null || [ "$i" -ge 300 ]; then
            echo "FAIL: the window manager $1 did not start:"
            cat wm.log
            return 1
        fi
        i=$((i + 1))
        sleep 0.1
    done
}

# Exits 77 (skipped) when one of the tools is not installed.
#   skip_without TOOL...
skip_without() {
    for tool in "$@"; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "$tool is not installed: skipped"
            exit 77
        fi
    done
}
