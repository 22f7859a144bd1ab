# The arrows between the layers, checked over the sources (cmake -DSOURCE_DIR=... -P layer_check.cmake):
# a file under board/ includes nothing from engine/, parts/, cli/ or kit/; one under engine/ nothing from
# parts/, cli/ or kit/; one under parts/ nothing from engine/, cli/ or kit/. Each layer's include root
# (see CMakeLists.txt) already keeps such an include from compiling; this says which file and which line.
# engine/arm/ is not checked yet: the ARM engine is an executable of its own that still marshals the kit's
# calls into kit/sim and registers itself with the runner's session from its own folder; those two pieces
# are the runner's and move out of engine/ when it is put behind the Engine interface.
set(rules "board:engine|parts|cli|kit" "engine:parts|cli|kit" "parts:engine|cli|kit")
set(found "")
foreach(rule ${rules})
  string(REPLACE ":" ";" parts "${rule}")
  list(GET parts 0 layer)
  list(GET parts 1 forbidden)
  file(GLOB_RECURSE files ${SOURCE_DIR}/${layer}/*.hpp ${SOURCE_DIR}/${layer}/*.cpp ${SOURCE_DIR}/${layer}/*.h)
  list(FILTER files EXCLUDE REGEX "/engine/arm/")
  foreach(f ${files})
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](${forbidden})/")
    foreach(line ${lines})
      file(RELATIVE_PATH rel ${SOURCE_DIR} ${f})
      string(STRIP "${line}" line)
      string(REPLACE "|" "/, " names "${forbidden}/")
      list(APPEND found "${rel}: ${line} (${layer}/ may not include from ${names})")
    endforeach()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n" text)
  message(FATAL_ERROR "layer check failed:\n${text}")
endif()
