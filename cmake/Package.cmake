# The Debian package: `cpack -G DEB` in the build directory makes
# pelixorn_<version>_<arch>.deb. It holds what cmake/Install.cmake installs,
# with the binary in /usr/games (the debian-games component) instead of
# /usr/bin, and the meeting server in /usr/sbin with its systemd unit (the
# server component; the unit is not enabled). Its Depends are worked out from the binaries by dpkg-shlibdeps
# (dpkg-dev): the game's libraries (libsodium's among them, whose MAC seals
# the saved games), and hiredis's for the meeting server's shared directory.
set(CPACK_PACKAGE_NAME pelixorn)
set(CPACK_PACKAGE_VENDOR "The PELIXORN maintainers")
set(CPACK_PACKAGE_CONTACT "${PELIXORN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two-player ball-and-paddle game from the DOS days")
set(CPACK_PACKAGE_DESCRIPTION "\
PELIXORN is a two-player ball-and-paddle game from the DOS days, played as it
was on an emulated PC: the 320 x 200 16-colour screen in a window, two
analogue joysticks on the game port (played with gamepads or the keyboard),
the PC speaker through the sound card, and the BIOS clock.

Each player steers an upright paddle inside the red field; the first to 20
points wins. Without a display it plays in the terminal's text mode, and a
headless machine plays scripted games on a virtual clock, the same output
byte for byte on every run.

Its meeting server, pelixorn-meet, lets players meet by a game code from
behind home routers, and relays their game when no direct path opens; its
systemd unit is installed, not enabled.")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL data debian-games server)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
