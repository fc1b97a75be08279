#!/bin/sh
# The map's check itself: a tree of the sources with wrong-way includes put
# in, written each way the preprocessor takes them, fails it, each one
# named; what only looks like an include (in a comment, in a string) does
# not, and a source in no room of the map fails too.
#   include_map_catches.sh SOURCE_DIR
set -u
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src/game" "$src/devices" "$src/platform" "$src/meet" "$work/" || exit 1
mkdir -p "$work/platform/pc/newpart"

# FILE | what is put at its end (printf's format) | what the map says of it
cases='game/flow.cpp|#include "platform/host/window/keys.h"\n|game/flow.cpp includes "platform/host/window/keys.h"
platform/pc/clock.h|#  include "platform/host/window/keys.h"\n|platform/pc/clock.h includes "platform/host/window/keys.h"
platform/net/messages.h|  #include <SDL2/SDL.h>\n|platform/net/messages.h includes <SDL2/SDL.h>
platform/robot/robot.h|# include <enet/enet.h>\n|platform/robot/robot.h includes <enet/enet.h>
platform/host/window/real_host.cpp|#include "platform/host/terminal/terminal_screen.h"\n|platform/host/window/real_host.cpp includes "platform/host/terminal/terminal_screen.h"
platform/host/terminal/terminal_host.cpp|#include "platform/host/window/sticks.h"\n|platform/host/terminal/terminal_host.cpp includes "platform/host/window/sticks.h"
platform/host/web/page_play.cpp|#include "platform/start/options.h"\n|platform/host/web/page_play.cpp includes "platform/start/options.h"
platform/wiring/settings.cpp|#include "platform/host/window/sticks.h"\n|platform/wiring/settings.cpp includes "platform/host/window/sticks.h"
platform/pc/trace.h|#include"platform/host/window/view.h"\n|platform/pc/trace.h includes "platform/host/window/view.h"
platform/pc/utf8.h|\t#\tinclude\t"platform/host/window/view.h"\t// the picture\n|platform/pc/utf8.h includes "platform/host/window/view.h"
platform/pc/cp437.h|#include /* the keys */ "platform/host/window/keys.h"\n|platform/pc/cp437.h includes "platform/host/window/keys.h"
platform/pc/video.h|/* a window */ #include <SDL2/SDL.h>\n|platform/pc/video.h includes <SDL2/SDL.h>
platform/pc/input.h|#/**/include <SDL2/SDL.h>\n|platform/pc/input.h includes <SDL2/SDL.h>
platform/pc/host.h|#include \\\n    "platform/host/window/keys.h"\n|platform/pc/host.h includes "platform/host/window/keys.h"
platform/pc/scancodes.h|#inc\\\nlude <SDL2/SDL.h>\n|platform/pc/scancodes.h includes <SDL2/SDL.h>
platform/pc/fiber.h|%%:include "platform/host/window/keys.h"\n|platform/pc/fiber.h includes "platform/host/window/keys.h"
platform/files/png.h|#include <platform/host/window/keys.h>\n|platform/files/png.h includes "platform/host/window/keys.h"
platform/session/session.h|#include "platform/session/../host/window/keys.h"\n|platform/session/session.h includes "platform/session/../host/window/keys.h", by a way round
platform/net/link.h|#include </usr/include/SDL2/SDL.h>\n|platform/net/link.h includes </usr/include/SDL2/SDL.h>, by a way round
platform/robot/robot.cpp|#include_next <SDL2/SDL.h>\n|platform/robot/robot.cpp includes <SDL2/SDL.h>
platform/pc/chips/tone.h|#import "platform/host/window/keys.h"\n|platform/pc/chips/tone.h includes "platform/host/window/keys.h"
platform/host/headless/headless_host.h|#define PICTURE "platform/host/window/view.h"\n#include PICTURE\n|platform/host/headless/headless_host.h includes PICTURE, a name the map cannot read
platform/pc/marked.h|\357\273\277#include <SDL2/SDL.h>\r\n|platform/pc/marked.h includes <SDL2/SDL.h>
platform/pc/extra.hpp|#include "platform/host/window/keys.h"\n|platform/pc/extra.hpp includes "platform/host/window/keys.h"
platform/pc/chips/socket_watch.h|/* never closed\n#include <SDL2/SDL.h>\n|platform/pc/chips/socket_watch.h cannot be read
platform/pc/newpart/part.h|#pragma once\n|platform/pc/newpart/part.h is in no room of the map
platform/pc/trace.cpp|/*\n#include <SDL2/SDL.h>\n*/\nconst char* const kNoInclude = "\\\n#include <SDL2/SDL.h>";\n|'

printf '%s\n' "$cases" | while IFS='|' read -r file text want; do
    # shellcheck disable=SC2059
    printf "$text" >>"$work/$file"
done
out=$("$src/tests/include_map.sh" "$work") && { echo "FAIL: the map let wrong-way includes through"; exit 1; }
fail=0
printf '%s\n' "$cases" | {
    while IFS='|' read -r file text want; do
        if [ -n "$want" ]; then
            printf '%s\n' "$out" | grep -qF "FAIL: $want" || { echo "FAIL: not caught: $want"; fail=1; }
        elif printf '%s\n' "$out" | grep -qF "FAIL: $file "; then
            echo "FAIL: what is no include was taken for one: $(printf '%s\n' "$out" | grep -F "FAIL: $file ")"
            fail=1
        fi
    done
    [ "$fail" -eq 0 ] && echo "every wrong-way include was caught"
    exit "$fail"
}
