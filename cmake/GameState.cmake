# Copies the game's object files, their module variables moved from .data
# and .bss into pelixorn_game_data and pelixorn_game_bss, so that the linker
# gathers them in one place with __start_ and __stop_ symbols around them.
#   cmake -DOBJCOPY=objcopy -DOBJECTS="a.o+b.o" -DOUT=dir -P GameState.cmake
file(MAKE_DIRECTORY ${OUT})
string(REPLACE "+" ";" objects "${OBJECTS}")
foreach(obj ${objects})
  get_filename_component(name ${obj} NAME)
  string(REGEX REPLACE "\\.cpp\\.o$" ".o" name ${name})
  execute_process(
    COMMAND ${OBJCOPY} --rename-section .data=pelixorn_game_data --rename-section .bss=pelixorn_game_bss
      ${obj} ${OUT}/${name}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "objcopy failed on ${obj}")
  endif()
endforeach()
