#!/bin/sh
# The map of platform/README.md, kept: every #include of the game and of
# each platform folder goes only where its arrows go.  A wrong-way include
# (the game reaching past dos.h, the emulated PC knowing a host or SDL, the
# terminal knowing SDL or the window, the window knowing the terminal, the
# network knowing a host) fails here.
#   include_map.sh SOURCE_DIR
set -u
cd "$1" || exit 1
fail=0

# FILES... : the quoted includes allowed (path prefixes), then the system
# headers forbidden (patterns).
#   check "FOLDER GLOB" "ALLOWED PREFIXES" "FORBIDDEN SYSTEM HEADERS"
check() {
    for f in $1; do
        [ -f "$f" ] || continue
        # An include may stand indented, and with blanks after its '#'.
        grep -n '^[[:space:]]*#[[:space:]]*include' "$f" | while IFS= read -r line; do
            inc=$(printf '%s' "$line" | sed -n 's/^[0-9]*:[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p')
            sys=$(printf '%s' "$line" | sed -n 's/^[0-9]*:[[:space:]]*#[[:space:]]*include[[:space:]]*<\([^>]*\)>.*/\1/p')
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
        done
    done
}

pc_only="platform/pc/ platform/dos.h"
no_sdl_enet="SDL* enet/*"
out=$(
    check "game/* devices/*" "platform/dos.h devices/ game/" "SDL* enet/* boost/*"
    check "platform/dos.h platform/dos.cpp platform/pc/*.h platform/pc/*.cpp" "$pc_only" "$no_sdl_enet"
    check "platform/pc/chips/*" "platform/pc/" "$no_sdl_enet"
    check "platform/files/*" "platform/files/ platform/pc/" "$no_sdl_enet"
    check "platform/session/*" "platform/session/ platform/files/ platform/pc/" "$no_sdl_enet"
    check "platform/host/*.h platform/host/*.cpp" \
        "platform/host/running_host.h platform/host/paced_host.h platform/host/screen.h platform/host/sockets.h platform/host/stick_feel.h platform/host/end_signals.h platform/session/ platform/files/ $pc_only" \
        "$no_sdl_enet"
    check "platform/host/headless/*" \
        "platform/host/headless/ platform/host/running_host.h platform/host/end_signals.h platform/session/ platform/files/ $pc_only" "$no_sdl_enet"
    check "platform/host/terminal/*" \
        "platform/host/terminal/ platform/host/paced_host.h platform/host/screen.h platform/host/end_signals.h platform/files/ $pc_only" \
        "$no_sdl_enet"
    check "platform/host/window/*" \
        "platform/host/window/ platform/host/paced_host.h platform/host/running_host.h platform/host/screen.h platform/host/sockets.h platform/host/stick_feel.h platform/host/end_signals.h platform/session/ platform/files/ $pc_only" \
        "enet/*"
    check "platform/host/web/*" \
        "platform/host/web/ platform/host/sockets.h platform/host/stick_feel.h platform/start/build_pc.h platform/start/options.h platform/robot/ platform/session/ platform/files/ $pc_only" \
        "$no_sdl_enet"
    check "platform/net/*" "platform/net/ $pc_only" "SDL*"
    check "platform/robot/*" "platform/robot/ platform/pc/video.h" "$no_sdl_enet"
)
if [ -n "$out" ]; then
    echo "$out"
    exit 1
fi
echo "every include goes the way the map says"
