# vboard_console_use(MANIFEST OUT_VAR): the console line of a program's manifest (board.yaml), which says
# which of the frame's console code the program carries: none, print (the frame's channel and its
# transmit-only callback) or print-own-callback (the channel; the program's callback replaces the frame's).
# A missing line is none; any other word stops the configuration naming the manifest. Shared by the host
# build and the target build, so that both take the same code into a program.
function(vboard_console_use manifest out_var)
  set(console "")
  if(EXISTS "${manifest}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${manifest}")
    file(STRINGS "${manifest}" console_line REGEX "^console:")
    string(REGEX REPLACE "^console:[ \t]*([a-z-]*).*$" "\\1" console "${console_line}")
  endif()
  if(console STREQUAL "")
    set(console none)
  endif()
  if(NOT console MATCHES "^(none|print|print-own-callback)$")
    message(FATAL_ERROR "${manifest}: console is none, print or print-own-callback, not '${console}'")
  endif()
  set(${out_var} ${console} PARENT_SCOPE)
endfunction()
