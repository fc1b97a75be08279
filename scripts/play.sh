#!/usr/bin/env bash
# Installs what is needed, builds PELIXORN and starts it (options are passed on).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh play
cmake -S . -B build-play -DCMAKE_BUILD_TYPE=Release -DPELIXORN_WERROR=OFF -DPELIXORN_TESTS=OFF -DPELIXORN_BENCH=OFF >/dev/null
cmake --build build-play -j"$(nproc)" --target pelixorn
exec ./build-play/pelixorn "$@"
