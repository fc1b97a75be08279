# What `cmake --install` puts where, in the usual prefix layout: the game, its
# desktop entry, icons, AppStream metadata, manual page, copyright and
# changelog. The pictures are the game's own screen, saved by the headless
# machine while the build runs (data/pictures.script) and cut to size by
# tools/iconpic.cpp.
include(GNUInstallDirs)
# Every directory made 0755, whatever the umask of whoever installs or packages.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# One id for the desktop entry, the icon and the AppStream component.
set(PELIXORN_APP_ID "org.pelixorn.pelixorn" CACHE STRING
  "reverse-DNS id of the desktop entry, the icon and the AppStream metadata")
# The window's class too (the desktop entry's StartupWMClass): docks group the
# window with its launcher.
target_compile_definitions(pelixorn_window PRIVATE PELIXORN_APP_ID="${PELIXORN_APP_ID}")
# Where the project is published: the metainfo's homepage, and where the
# screenshot the build makes (data/screenshots/ in the build) is to be found.
set(PELIXORN_HOMEPAGE "https://pelixorn.example" CACHE STRING "the project's web address")
set(PELIXORN_MAINTAINER "PELIXORN maintainers <maintainers@users.noreply.c-seed-13e28132.example>")
# The day of the release in PROJECT_VERSION (manual page, metainfo, changelog).
set(PELIXORN_RELEASE_DATE 2026-12-22)

# The same date as the Debian changelog writes it: "Tue, 22 Dec 2026 12:00:00 +0000".
string(REGEX MATCH "^([0-9]+)-([0-9]+)-([0-9]+)$" _date ${PELIXORN_RELEASE_DATE})
math(EXPR _y "${CMAKE_MATCH_1}")
math(EXPR _m "${CMAKE_MATCH_2}")
math(EXPR _d "${CMAKE_MATCH_3}")
math(EXPR _i "${_m} - 1")
set(_t 0 3 2 5 0 3 5 1 4 6 2 4)  # Sakamoto's day of the week
list(GET _t ${_i} _t)
if(_m LESS 3)
  math(EXPR _y "${_y} - 1")
endif()
math(EXPR _dow "(${_y} + ${_y} / 4 - ${_y} / 100 + ${_y} / 400 + ${_t} + ${_d}) % 7")
set(_day Sun Mon Tue Wed Thu Fri Sat)
list(GET _day ${_dow} _day)
set(_month Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET _month ${_i} _month)
set(PELIXORN_RELEASE_DATE_RFC2822 "${_day}, ${CMAKE_MATCH_3} ${_month} ${CMAKE_MATCH_1} 12:00:00 +0000")

# The binary: in bin/ for `cmake --install`; the Debian package takes the
# debian-games component instead, which puts it where Debian puts games.
install(TARGETS pelixorn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT bin)
set(PELIXORN_DEBIAN_BINDIR games)
install(TARGETS pelixorn RUNTIME DESTINATION ${PELIXORN_DEBIAN_BINDIR} COMPONENT debian-games EXCLUDE_FROM_ALL)
# Stripped as dh_strip would: without the compiler's .comment and .note.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${PELIXORN_DEBIAN_BINDIR}/pelixorn\" COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT debian-games EXCLUDE_FROM_ALL)

# The meeting server (meet/): in sbin/ for both, with its systemd unit
# (installed, not enabled: a package enables nothing) and its manual page.
install(TARGETS pelixorn-meet RUNTIME DESTINATION ${CMAKE_INSTALL_SBINDIR} COMPONENT server)
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_SBINDIR}/pelixorn-meet\" COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT server)
install(FILES meet/pelixorn-meet.service DESTINATION lib/systemd/system COMPONENT server)

# The build-time tool that cuts the pictures (on the build machine: no sanitizers).
add_executable(iconpic tools/iconpic.cpp)
target_link_libraries(iconpic PRIVATE PNG::PNG)
target_compile_options(iconpic PRIVATE -fno-sanitize=all)
target_link_options(iconpic PRIVATE -fno-sanitize=all)

set(DATA ${CMAKE_BINARY_DIR}/data)
file(MAKE_DIRECTORY ${DATA}/icons ${DATA}/screenshots)
set(PELIXORN_SCREENSHOT pelixorn-${PROJECT_VERSION}-play.png)
set(PELIXORN_SCREENSHOT_URL ${PELIXORN_HOMEPAGE}/screenshots/${PELIXORN_SCREENSHOT})

add_custom_command(
  OUTPUT ${DATA}/icon-frame.png ${DATA}/play-frame.png
  COMMAND pelixorn --headless --script ${CMAKE_SOURCE_DIR}/data/pictures.script
  WORKING_DIRECTORY ${DATA}
  DEPENDS pelixorn ${CMAKE_SOURCE_DIR}/data/pictures.script
  COMMENT "Playing the game headless for the icon and the screenshot")

# The icon: the field's corner, the left paddle and the ball, 64 x 64 pixels
# of the screen, as PNGs of each hicolor size and as an SVG.
set(ICON_CROP 0 10 64 64)
set(DATA_FILES ${DATA}/screenshots/${PELIXORN_SCREENSHOT})
foreach(size 16 32 48 64 128 256)
  set(png ${DATA}/icons/${size}.png)
  add_custom_command(OUTPUT ${png}
    COMMAND iconpic png ${DATA}/icon-frame.png ${ICON_CROP} ${size} ${size} ${png}
    DEPENDS iconpic ${DATA}/icon-frame.png
    COMMENT "Making the ${size} x ${size} icon")
  list(APPEND DATA_FILES ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME ${PELIXORN_APP_ID}.png COMPONENT data)
endforeach()
add_custom_command(OUTPUT ${DATA}/icons/scalable.svg
  COMMAND iconpic svg ${DATA}/icon-frame.png ${ICON_CROP} ${DATA}/icons/scalable.svg
  DEPENDS iconpic ${DATA}/icon-frame.png
  COMMENT "Making the scalable icon")
list(APPEND DATA_FILES ${DATA}/icons/scalable.svg)
install(FILES ${DATA}/icons/scalable.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  RENAME ${PELIXORN_APP_ID}.svg COMPONENT data)
# The screenshot: the whole screen in the window's 4:3 shape, 960 x 720.
add_custom_command(OUTPUT ${DATA}/screenshots/${PELIXORN_SCREENSHOT}
  COMMAND iconpic png ${DATA}/play-frame.png 0 0 320 200 960 720 ${DATA}/screenshots/${PELIXORN_SCREENSHOT}
  DEPENDS iconpic ${DATA}/play-frame.png
  COMMENT "Making the screenshot")

# The texts, with the id, version and date filled in; the manual page and the
# changelog gzipped as Debian wants them (-n: no name or time inside).
find_program(GZIP_EXECUTABLE gzip REQUIRED)
configure_file(data/pelixorn.desktop.in ${DATA}/${PELIXORN_APP_ID}.desktop @ONLY)
configure_file(data/pelixorn.metainfo.xml.in ${DATA}/${PELIXORN_APP_ID}.metainfo.xml @ONLY)
configure_file(data/pelixorn.6.in ${DATA}/pelixorn.6 @ONLY)
configure_file(data/changelog.in ${DATA}/changelog @ONLY)
configure_file(meet/pelixorn-meet.8.in ${DATA}/pelixorn-meet.8 @ONLY)
foreach(text pelixorn.6 pelixorn-meet.8 changelog)
  add_custom_command(OUTPUT ${DATA}/${text}.gz
    COMMAND ${GZIP_EXECUTABLE} -9 -n -k -f ${DATA}/${text}
    DEPENDS ${DATA}/${text})
  list(APPEND DATA_FILES ${DATA}/${text}.gz)
endforeach()
add_custom_target(pelixorn_data ALL DEPENDS ${DATA_FILES})

install(FILES ${DATA}/${PELIXORN_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT data)
install(FILES ${DATA}/${PELIXORN_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT data)
install(FILES ${DATA}/pelixorn.6.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6 COMPONENT data)
install(FILES ${DATA}/pelixorn-meet.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT server)
install(FILES data/copyright ${DATA}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT data)
# What lintian is told of the program's build (why it is no position-independent executable).
install(FILES data/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME pelixorn
  COMPONENT data)
