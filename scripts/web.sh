#!/usr/bin/env bash
# Builds the game for a browser into build-web/ (index.html, pelixorn.js,
# pelixorn.wasm, the page's own files, its service worker, manifest and
# icons, each beside its gzipped .gz, and .br where brotli is installed;
# nothing else): a static folder that any web server serves as it is, e.g.
#   scripts/serve.py build-web   (the .gz and .br to browsers that take them)
#   python3 -m http.server --bind 127.0.0.1 -d build-web
# The build's own tree (the font tool, Emscripten's objects) is build-web-obj/,
# with the save-state tests on the page's machine for node and their bench
# for Chromium in build-web-obj/page/tests/page/ (the tests' page_states_in_node
# and bench/page_state_bench.py run them).
# Installs what it needs first (Debian's emscripten).  PELIXORN_JOBS=N builds
# with N jobs (all the cores by default).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh web
# Debian's emscripten finds its Node.js modules (acorn) there.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
out=build-web
obj=build-web-obj
mkdir -p "$obj/tools"
# The 8 x 8 font is made on this machine from its console fonts, by the
# same tool as the native build's.
fonts=(/usr/share/consolefonts/Uni2-VGA8.psf.gz /usr/share/consolefonts/Uni1-VGA8.psf.gz
       /usr/share/consolefonts/Lat2-VGA8.psf.gz)
if [ ! -x "$obj/tools/fontgen" ] || [ tools/fontgen.cpp -nt "$obj/tools/fontgen" ]; then
  g++ -std=c++20 -O2 -I. tools/fontgen.cpp platform/pc/cp437.cpp -lz -o "$obj/tools/fontgen"
fi
"$obj/tools/fontgen" "$obj/tools/font8x8.cpp" "${fonts[@]}"
emcmake cmake -S . -B "$obj/page" -DCMAKE_BUILD_TYPE=Release -DPELIXORN_WERROR=ON \
  -DPELIXORN_FONT_CPP="$PWD/$obj/tools/font8x8.cpp" -DPELIXORN_PAGE_TESTS=ON >/dev/null
cmake --build "$obj/page" -j"${PELIXORN_JOBS:-$(nproc)}"
# The page's folder holds the page alone (an older build kept its tree in it).
rm -rf "$out"
mkdir -p "$out"
for f in index.html page.js page.css manifest.webmanifest pelixorn.js pelixorn.wasm; do cp "$obj/page/$f" "$out/$f"; done
# The icons, drawn from the game's own picture.
tools/webicons.py "$out"
# The service worker keeps the files of this build: a new digest, a new
# worker, which takes the new files for the next start.
digest=$(cat "$out"/* | sha256sum | cut -c1-16)
sed "s/@PAGE_DIGEST@/$digest/" "$obj/page/sw.js" > "$out/sw.js"
# Precompressed, for servers that send a file's .gz or .br as it is.
for f in "$out"/*; do
  gzip -9 -n -k "$f"
  if command -v brotli >/dev/null; then brotli -q 11 -k "$f"; fi
done
echo "build-web/ is the page: scripts/serve.py build-web, then http://127.0.0.1:8000/"
