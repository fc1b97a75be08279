# Sourced by the tests that play the real window.  run_in_xvfb runs the
# calling script again inside a virtual X display, in a directory of its
# own (removed afterwards), with --inside as its last argument, and exits
# with its status; on a failure the game's output (game.log) is shown.
#   run_in_xvfb SCREEN SCRIPT ARGS...      SCREEN like 1024x768x24
run_in_xvfb() {
    screen=$1
    shift
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    cd "$work" || exit 1
    # The card of keys a first start shows is seen already, unless a test
    # asks for a first start of its own.
    mkdir -p state/pelixorn && : >state/pelixorn/help-seen
    export XDG_STATE_HOME="$work/state"
    status=0
    xvfb-run -a -s "-screen 0 $screen -nolisten tcp" "$@" --inside || status=$?
    if [ "$status" -ne 0 ] && [ -f game.log ]; then
        echo "--- the game's output:"
        cat game.log
    fi
    exit "$status"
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
