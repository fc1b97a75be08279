#!/bin/sh
# The map of platform/README.md, kept: every #include of the game and of
# each platform folder goes only where its arrows go.  A wrong-way include
# (the game reaching past dos.h, the emulated PC knowing a host or SDL, the
# terminal knowing SDL or the window, the window knowing the terminal, the
# network knowing a host) fails here, however it is written, and so does a
# source in no room of the map.
#   include_map.sh SOURCE_DIR
# GCC's preprocessor (cpp) reads each source, its comments gone, once the
# lines are joined where a backslash ends one.
set -u
cd "$1" || exit 1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/checked"

is_source() {
    case "$1" in *.h|*.hh|*.hpp|*.hxx|*.inc|*.ipp|*.tcc|*.c|*.cc|*.cpp|*.cxx) return 0 ;; esac
    return 1
}

# The include directives of a source into $work/directives, one a line, as
# "#include REST"; fails on a source the preprocessor cannot read.
directives() {
    awk '{ while ($0 ~ /\\[[:space:]]*$/ && (getline next_line) > 0) { sub(/\\[[:space:]]*$/, ""); $0 = $0 next_line } print }' "$1" |
        cpp -std=c++20 -fpreprocessed -P -w -x c++ - 2>"$work/cpp.err" >"$work/text" || return 1
    sed -n 's/^[[:space:]]*\(#\|%:\)[[:space:]]*\(include\|include_next\|import\)\([^[:alnum:]_].*\|\)$/#include\3/p' \
        "$work/text" >"$work/directives"
}

# FILES... : the quoted includes allowed (path prefixes), then the system
# headers forbidden (patterns).  A header of the tree's own named in angle
# brackets is one of the tree's all the same.
#   check "FOLDER GLOB" "ALLOWED PREFIXES" "FORBIDDEN SYSTEM HEADERS"
check() {
    for f in $1; do
        [ -f "$f" ] && is_source "$f" || continue
        echo "$f" >>"$work/checked"
        directives "$f" || { echo "FAIL: $f cannot be read: $(sed -n '1s/^<stdin>:/line /p' "$work/cpp.err")"; continue; }
        while IFS= read -r line; do
            rest=$(printf '%s' "$line" | sed 's/^#include[[:space:]]*//; s/[[:space:]]*$//')
            inc=$(printf '%s' "$rest" | sed -n 's/^"\([^"]*\)"$/\1/p')
            sys=$(printf '%s' "$rest" | sed -n 's/^<\([^>]*\)>$/\1/p')
            if [ -z "$inc" ] && [ -z "$sys" ]; then
                echo "FAIL: $f includes $rest, a name the map cannot read"
                continue
            fi
            case "/$inc$sys/" in
                //*|*/./*|*/../*|*//*)
                    echo "FAIL: $f includes $rest, by a way round (., .., // or from /)"
                    continue ;;
            esac
            if [ -n "$sys" ] && [ -d "${sys%%/*}" ] && [ "${sys%%/*}" != "$sys" ]; then
                inc=$sys
                sys=
            fi
            if [ -n "$inc" ]; then
                ok=0
                for p in $2; do
                    case "$inc" in "$p"*) ok=1 ;; esac
                done
                [ "$ok" -eq 1 ] || echo "FAIL: $f includes \"$inc\""
            fi
            if [ -n "$sys" ]; then
                for p in $3; do
                    case "$sys" in $p) echo "FAIL: $f includes <$sys>" ;; esac
                done
            fi
        done <"$work/directives"
    done
}

pc_only="platform/pc/ platform/dos.h"
no_sdl_enet="SDL* enet/*"
out=$(
    check "game/* devices/*" "platform/dos.h devices/ game/" "SDL* enet/* boost/*"
    check "platform/dos.h platform/dos.cpp platform/pc/*" "$pc_only" "$no_sdl_enet"
    check "platform/pc/chips/*" "platform/pc/" "$no_sdl_enet"
    check "platform/files/*" "platform/files/ platform/pc/" "$no_sdl_enet"
    check "platform/session/*" "platform/session/ platform/files/ platform/pc/" "$no_sdl_enet"
    check "platform/host/*" \
        "platform/host/running_host.h platform/host/paced_host.h platform/host/screen.h platform/host/sockets.h platform/host/stick_feel.h platform/host/end_signals.h platform/host/fatal_error.h platform/session/ platform/files/ $pc_only" \
        "$no_sdl_enet"
    check "platform/host/headless/*" \
        "platform/host/headless/ platform/host/running_host.h platform/host/end_signals.h platform/session/ platform/files/ $pc_only" "$no_sdl_enet"
    check "platform/host/terminal/*" \
        "platform/host/terminal/ platform/host/paced_host.h platform/host/screen.h platform/host/end_signals.h platform/host/fatal_error.h platform/files/ $pc_only" \
        "$no_sdl_enet"
    check "platform/host/window/*" \
        "platform/host/window/ platform/host/paced_host.h platform/host/running_host.h platform/host/screen.h platform/host/sockets.h platform/host/stick_feel.h platform/host/end_signals.h platform/session/ platform/files/ $pc_only" \
        "enet/*"
    check "platform/wiring/*" \
        "platform/wiring/ platform/host/sockets.h platform/robot/ platform/session/ platform/files/ $pc_only" \
        "$no_sdl_enet"
    check "platform/host/web/*" \
        "platform/host/web/ platform/host/sockets.h platform/host/stick_feel.h platform/wiring/ platform/robot/ platform/session/ platform/files/ $pc_only" \
        "$no_sdl_enet"
    check "platform/net/*" "platform/net/ meet/protocol.h $pc_only" "SDL*"
    check "platform/robot/*" "platform/robot/ platform/pc/video.h" "$no_sdl_enet"
    # The meeting server knows nothing of the game's, nor of SDL or ENet.
    check "meet/*" "meet/" "SDL* enet/* boost/*"
    # Start-up builds the program from every room.
    check "platform/start/*" "platform/" ""
    # A source the map has no room for goes unchecked: it fails instead.
    find game devices platform meet -type f | LC_ALL=C sort | while IFS= read -r f; do
        is_source "$f" && ! grep -qxF "$f" "$work/checked" && echo "FAIL: $f is in no room of the map"
    done
)
if [ -n "$out" ]; then
    echo "$out"
    exit 1
fi
echo "every include goes the way the map says"
