#!/bin/sh
# The map's check itself: a tree of the sources with wrong-way includes put
# in, written each way the preprocessor takes them (indented, blanks after
# the '#'), fails it, each one named.
#   include_map_catches.sh SOURCE_DIR
set -u
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$src/game" "$src/devices" "$src/platform" "$work/" || exit 1
printf '#include "platform/host/window/keys.h"\n' >>"$work/game/flow.cpp"
printf '#  include "platform/host/window/keys.h"\n' >>"$work/platform/pc/clock.h"
printf '  #include <SDL2/SDL.h>\n' >>"$work/platform/net/messages.h"
printf '# include <enet/enet.h>\n' >>"$work/platform/robot/robot.h"
printf '#include "platform/start/options.h"\n' >>"$work/platform/host/web/page_play.cpp"
printf '#include "platform/host/window/sticks.h"\n' >>"$work/platform/wiring/settings.cpp"
out=$("$src/tests/include_map.sh" "$work") && { echo "FAIL: the map let wrong-way includes through"; exit 1; }
fail=0
for want in 'game/flow.cpp includes "platform/host/window/keys.h"' \
    'platform/pc/clock.h includes "platform/host/window/keys.h"' \
    'platform/net/messages.h includes <SDL2/SDL.h>' \
    'platform/robot/robot.h includes <enet/enet.h>' \
    'platform/host/web/page_play.cpp includes "platform/start/options.h"' \
    'platform/wiring/settings.cpp includes "platform/host/window/sticks.h"'; do
    printf '%s\n' "$out" | grep -qF "FAIL: $want" || { echo "FAIL: not caught: $want"; fail=1; }
done
[ "$fail" -eq 0 ] && echo "every wrong-way include was caught"
exit "$fail"
