#!/usr/bin/env bash
# The Debian package: `cpack -G DEB` makes it, lintian finds no error or
# warning in it, it holds what `cmake --install` installs with the binary in
# /usr/games, its control fields are right, and the game in it runs.
#   package_test.sh CMAKE CPACK BUILD_DIR VERSION
# Exits 77 (skipped) when dpkg-dev or lintian is not installed.
set -u
cmake=$1
cpack=$2
build=$3
version=$4

missing=()
for tool in dpkg-deb dpkg-shlibdeps lintian; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "SKIP: ${missing[*]} not installed (scripts/deps.sh test installs dpkg-dev and lintian)"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; echo "FAIL: cpack -G DEB"; exit 1; }
arch=$(dpkg --print-architecture)
deb=$work/out/pelixorn_${version}_$arch.deb
[ -f "$deb" ] || { ls "$work/out"; echo "FAIL: no $(basename "$deb")"; exit 1; }

# The control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = pelixorn ] || bad "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || bad "Version: $(field Version)"
[ "$(field Section)" = games ] || bad "Section: $(field Section)"
depends=$(field Depends)
for lib in libc6 libsdl2-2.0-0 libpng16-16 libsodium23 libstdc++6 libhiredis0.14; do
  case "$depends" in *"$lib "*) ;; *) bad "Depends lacks $lib: $depends" ;; esac
done
[ -n "$(field Description)" ] || bad "no Description"

# The files: those of `cmake --install --prefix /usr`, the binary in
# /usr/games instead of /usr/bin, and nothing else.
"$cmake" --install "$build" --prefix "$work/usr" >/dev/null || bad "cmake --install"
(cd "$work" && find usr -type f | sed 's|^usr/bin/|usr/games/|; s|^|./|' | LC_ALL=C sort) >"$work/want.txt"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort >"$work/got.txt"
diff -u "$work/want.txt" "$work/got.txt" || bad "the package's files differ from those installed"
grep -qx './usr/games/pelixorn' "$work/got.txt" || bad "no /usr/games/pelixorn in the package"
dpkg-deb -c "$deb" | awk '$1 !~ /^(-rw-r--r--|-rwxr-xr-x|drwxr-xr-x)$/ || $2 != "root/root"' >"$work/odd.txt"
[ ! -s "$work/odd.txt" ] || bad "files not root's, 644 or 755: $(cat "$work/odd.txt")"

dpkg-deb -x "$deb" "$work/root"
head -1 "$work/root/usr/share/doc/pelixorn/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  bad "the copyright file is not in the machine-readable format"

# Lintian: no error and no warning (its notes on running as root aside).
lintian --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1; st=$?
grep -v 'running with root privileges' "$work/lintian.txt"
[ $st -eq 0 ] || bad "lintian (status $st)"

# The game in the package runs.
game=$work/root/usr/games/pelixorn
[ "$("$game" --version)" = "pelixorn $version" ] || bad "--version prints '$("$game" --version)'"
printf 'at 1s key Enter\nat 2s key Space\nat 3s shot play.png\nat 4s end\n' >"$work/game.script"
(cd "$work" && "$game" --headless --script game.script) || bad "a headless game from the package's binary"
[ -s "$work/play.png" ] || bad "the headless game made no screenshot"

# The meeting server in the package runs, its unit beside it.
meet=$work/root/usr/sbin/pelixorn-meet
[ "$("$meet" --version)" = "pelixorn-meet $version" ] || bad "pelixorn-meet --version prints '$("$meet" --version)'"
grep -qx './usr/lib/systemd/system/pelixorn-meet.service' "$work/got.txt" || bad "no pelixorn-meet.service in the package"

[ $fail -eq 0 ] && echo "$(basename "$deb"): $(wc -l <"$work/got.txt") files, Depends: $depends, lintian clean"
exit $fail
