# Copies a program's objects into its folder under their sources' names (hal_entry.o, hal_entry.su,
# hal_entry.ci) and removes what is left there from sources that no longer exist.
#   cmake -DOBJECTS=a.c.obj|b.c.obj -DDEST=folder -P collect_objects.cmake

cmake_minimum_required(VERSION 3.21)

string(REPLACE "|" ";" objects "${OBJECTS}")
file(MAKE_DIRECTORY "${DEST}")

set(kept "")
foreach(object IN LISTS objects)
    # CMake names an object after its source (hal_entry.c.obj); GCC puts .su and .ci beside it
    # with the object's last extension replaced (hal_entry.c.su).
    get_filename_component(dir "${object}" DIRECTORY)
    get_filename_component(name "${object}" NAME)
    string(REGEX REPLACE "\\.[^.]*$" "" source_name "${name}")
    string(REGEX REPLACE "\\.[^.]*$" "" stem "${source_name}")
    foreach(pair "${object}|o" "${dir}/${source_name}.su|su" "${dir}/${source_name}.ci|ci")
        string(REPLACE "|" ";" pair "${pair}")
        list(GET pair 0 from)
        list(GET pair 1 ext)
        if(NOT EXISTS "${from}")
            message(FATAL_ERROR "missing ${from}")
        endif()
        file(COPY_FILE "${from}" "${DEST}/${stem}.${ext}")
        list(APPEND kept "${DEST}/${stem}.${ext}")
    endforeach()
endforeach()

file(GLOB present "${DEST}/*.o" "${DEST}/*.su" "${DEST}/*.ci")
foreach(file IN LISTS present)
    if(NOT file IN_LIST kept)
        file(REMOVE "${file}")
    endif()
endforeach()
