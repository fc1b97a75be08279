#!/usr/bin/env bash
# Installs what is needed, builds PELIXORN and starts it (options are passed on).
# The game runs in the folder it is started from: --config my.conf and F12's
# pictures are the player's there, not the clone's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" play
cmake -S "$root" -B "$root/build-play" -DCMAKE_BUILD_TYPE=Release -DPELIXORN_WERROR=OFF -DPELIXORN_TESTS=OFF \
  -DPELIXORN_BENCH=OFF >/dev/null
cmake --build "$root/build-play" -j"$(nproc)" --target pelixorn
exec "$root/build-play/pelixorn" "$@"
