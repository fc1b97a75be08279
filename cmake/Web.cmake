# The browser build (Emscripten): the same game and PC, with the page as its
# host, into a folder a static web server serves as it is.  scripts/web.sh
# runs it; the 8 x 8 font comes made by the native tool (PELIXORN_FONT_CPP).
set(PELIXORN_FONT_CPP "" CACHE FILEPATH "The 8 x 8 font's source, made by fontgen")
if(NOT EXISTS "${PELIXORN_FONT_CPP}")
  message(FATAL_ERROR "PELIXORN_FONT_CPP must name the font made by fontgen (scripts/web.sh makes it)")
endif()

add_executable(pelixorn_page
  platform/dos.cpp platform/pc/machine.cpp platform/pc/fiber_web.cpp platform/pc/trace.cpp platform/pc/cp437.cpp
  platform/pc/utf8.cpp ${PELIXORN_FONT_CPP}
  platform/pc/chips/gameport_adapter.cpp platform/pc/chips/speaker_timer.cpp platform/pc/chips/tone_synth.cpp
  platform/files/output_files.cpp platform/files/recording.cpp platform/files/script.cpp
  platform/files/text_file.cpp platform/host/web/no_png.cpp
  platform/session/session.cpp platform/session/lockstep.cpp platform/session/rollback.cpp
  platform/session/watching.cpp
  platform/host/sockets.cpp platform/robot/robot.cpp platform/start/build_pc.cpp
  platform/host/web/page_keys.cpp platform/host/web/page_sticks.cpp platform/host/web/page_play.cpp
  platform/host/web/page_main.cpp
  game/flow.cpp game/game_loop.cpp game/steering.cpp devices/joystick.cpp devices/speaker.cpp)
target_include_directories(pelixorn_page PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(pelixorn_page PROPERTIES OUTPUT_NAME pelixorn SUFFIX ".js")
# The game's stack is switched to and back by Emscripten's fibers, which
# unwind and wind a stack's frames (Asyncify).  Nothing is caught in a
# browser's C++ here (a throw stops the page): the program leaves its stack
# for good when it ends.  A save state's sizes are 64-bit numbers, which a
# 32-bit machine narrows (it keeps no save states).
target_compile_options(pelixorn_page PRIVATE -O2 -Wno-shorten-64-to-32)
target_link_options(pelixorn_page PRIVATE
  -O2 -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536 -sALLOW_MEMORY_GROWTH=1 -sTOTAL_STACK=262144
  -sENVIRONMENT=web -sEXPORTED_RUNTIME_METHODS=ccall,cwrap,UTF8ToString -sEXPORTED_FUNCTIONS=_main,_malloc,_free -sFILESYSTEM=1
  --closure=0)
foreach(f index.html page.js page.css sw.js manifest.webmanifest)
  configure_file(${CMAKE_SOURCE_DIR}/platform/host/web/${f} ${CMAKE_BINARY_DIR}/${f} COPYONLY)
endforeach()
