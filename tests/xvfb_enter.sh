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
    # The card of keys a first start shows is seen already, unless a test
    # asks for a first start of its own.
    mkdir -p state/pelixorn && : >state/pelixorn/help-seen
    export XDG_STATE_HOME="$work/state"
    # A game with no terminal (its output to a file) saves F12's pictures
    # in the desktop's folder of pictures: here, the test's own directory,
    # never the user's.
    export XDG_PICTURES_DIR="$work"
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

# A virtual X display of our own ($DISPLAY and $XAUTHORITY set to it),
# waited for until it takes connections.  It does not reset when its last
# client goes: each game a test plays is a client of its own, and one that
# came while the server reset would find no display and play in the
# terminal instead.  The server picks the first free display number itself
# (tests running side by side would race for one picked here) and writes it
# to -displayfd once it takes connections.  It takes every cookie in its
# authority file, whatever display the entry names; the clients' file gets
# one for the display once its number is known.
start_xvfb() {
    local screen=$1 i n cookie
    cookie=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
    : >"$work/.xvfb-auth"
    : >"$work/.Xauthority"
    xauth -q -f "$work/.xvfb-auth" add :0 . "$cookie" || return 1
    : >"$work/.xvfb-display"
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset -auth "$work/.xvfb-auth" \
        3>"$work/.xvfb-display" >"$work/.xvfb.log" 2>&1 &
    xvfb_pid=$!
    i=0
    while [ ! -s "$work/.xvfb-display" ] && kill -0 "$xvfb_pid" 2>/dev/null && [ "$i" -lt 600 ]; do
        i=$((i + 1))
        sleep 0.05
    done
    n=$(tr -d '\n' <"$work/.xvfb-display")
    case $n in
    '' | *[!0-9]*)
        echo "FAIL: no virtual X display could be started:"
        cat "$work/.xvfb.log"
        stop_xvfb
        return 1
        ;;
    esac
    xauth -q -f "$work/.Xauthority" add ":$n" . "$cookie" || return 1
    export DISPLAY=":$n" XAUTHORITY="$work/.Xauthority"
}

stop_xvfb() {
    [ -n "${xvfb_pid:-}" ] || return 0
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    xvfb_pid=
}

# Inside the display: a window manager on it, waited for until it manages
# windows (it names itself on the root window); it ends with the script.
# It keeps its settings and logs in the test's directory: the user's own
# (their key bindings) stay out of the test, and the test out of their home.
#   start_window_manager COMMAND
start_window_manager() {
    local i=0
    mkdir -p wm-config wm-cache
    XDG_CONFIG_HOME="$PWD/wm-config" XDG_CACHE_HOME="$PWD/wm-cache" "$1" >wm.log 2>&1 &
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
