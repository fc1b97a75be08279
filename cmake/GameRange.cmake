# A browser's program that holds the game (game/CMakeLists.txt: its objects
# linked between two marks) is linked by cmake/game_range.py, which keeps the
# linker's map beside the program and fails the link when a variable of the
# game's lies outside the marks its save states copy between, or another's
# inside them.
function(pelixorn_game_checked target)
  target_link_options(${target} PRIVATE -Wl,--print-map)
  set_target_properties(${target} PROPERTIES RULE_LAUNCH_LINK
    "${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/game_range.py ${CMAKE_CURRENT_BINARY_DIR}/${target}.map pelixorn_game_code.dir/")
endfunction()
