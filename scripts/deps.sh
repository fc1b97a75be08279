#!/usr/bin/env bash
# Installs the Debian packages PELIXORN builds, plays and tests with.
#   scripts/deps.sh play   what building and playing needs
#   scripts/deps.sh test   that, and what the tests and benchmarks need
#   scripts/deps.sh web    what the browser build needs (scripts/web.sh: the page,
#                          its save-state tests and their bench, GoogleTest from source)
set -euo pipefail

play=(build-essential cmake pkg-config libsdl2-dev libpng-dev zlib1g-dev libenet-dev libboost-context-dev libsodium-dev libhiredis-dev nettle-dev console-setup-linux)
test=(googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool x11-utils openbox imagemagick sox
      tmux time desktop-file-utils appstream man-db dpkg-dev lintian
      emscripten node-acorn chromium chromium-driver python3-selenium python3-pil
      redis-server iproute2 nftables ethtool python3-websockets)
web=(cmake g++ zlib1g-dev console-setup-linux emscripten node-acorn python3-pil googletest)

want=("${play[@]}")
[ "${1:-play}" = test ] && want+=("${test[@]}")
[ "${1:-play}" = web ] && want=("${web[@]}")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
