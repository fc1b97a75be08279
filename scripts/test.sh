#!/usr/bin/env bash
# Installs what is needed, builds the Release configuration that players and
# the package get (no tests, warnings as errors: the optimiser finds warnings
# of its own), then builds and runs every test twice: a normal build with
# warnings as errors, and one under AddressSanitizer and
# UndefinedBehaviorSanitizer (any report fails the run).  The browser page
# is built first (scripts/web.sh), for the tests that play it in Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)
scripts/web.sh

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DPELIXORN_WERROR=ON -DPELIXORN_TESTS=OFF \
  -DPELIXORN_BENCH=OFF >/dev/null
cmake --build build-release -j"$jobs"

cmake -S . -B build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELIXORN_WERROR=ON >/dev/null
cmake --build build-test -j"$jobs"
ctest --test-dir build-test --output-on-failure -j"$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DPELIXORN_WERROR=ON -DPELIXORN_SANITIZE=ON -DPELIXORN_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:halt_on_error=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
echo "All tests passed, plain and sanitized."
