# Copies the sources the tables are made from to another folder, generates the tables there into
# yet another folder, and compares them with the build's: they must not depend on where the
# sources or the build lie.
#   cmake -DPIXCOMP_SOURCE_DIR=... -DPYTHON=... -DGENERATOR=... -DCOMPILE_COMMANDS=...
#         -DBUILT=<generated header> -DSCRATCH=<dir> -P check_reproducible.cmake
cmake_minimum_required(VERSION 3.25)

set(elsewhere "${SCRATCH}/elsewhere/pixcomp")
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${elsewhere}")
file(COPY "${PIXCOMP_SOURCE_DIR}/src" "${PIXCOMP_SOURCE_DIR}/include" DESTINATION "${elsewhere}")
execute_process(
    COMMAND ${PYTHON} ${GENERATOR} --compile-commands ${COMPILE_COMMANDS}
            --source-dir ${elsewhere} --output ${SCRATCH}/output/DebugTables.generated.h
    RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "generating from ${elsewhere} failed:\n${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${BUILT}"
                        "${SCRATCH}/output/DebugTables.generated.h"
                RESULT_VARIABLE different)
if(different)
    message(FATAL_ERROR "the tables generated from ${elsewhere} differ from ${BUILT}")
endif()
file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "the tables are the same when generated elsewhere")
