# Fails when the shipped object contains any of the build machine's folders.
#   cmake -DLIBRARY=<object> "-DPATHS=<folder>;<folder>" -P check_no_build_paths.cmake
cmake_minimum_required(VERSION 3.25)

foreach(path IN LISTS PATHS)
    string(REGEX REPLACE "([][.+*?^$(){}|\\\\])" "\\\\\\1" pattern "${path}")
    file(STRINGS "${LIBRARY}" found REGEX "${pattern}")
    if(found)
        message(FATAL_ERROR "${LIBRARY} contains the build machine's folder ${path}: ${found}")
    endif()
endforeach()
message(STATUS "${LIBRARY} names none of: ${PATHS}")
