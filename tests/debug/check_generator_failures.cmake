# The generator refuses tables that break a rule, and says which entry or method and why: a count
# that does not come out, and (strict) an own method whose function is not in its source.
#   cmake -DPIXCOMP_SOURCE_DIR=... -DOUTLINE_TOOL=... -DSCRATCH=<dir> -DSTRICT=ON|OFF
#         -P check_generator_failures.cmake
# The count cases run as the build runs the generator (STRICT); the source cases run strict on the
# first own method the generator reads, so that no other incomplete source answers first.
cmake_minimum_required(VERSION 3.25)

# Generates from a copy of the sources after replacing `from` by `to` in the copy's `file`, and
# expects the generator to fail with `expected` in its message.
function(expect_failure strict file from to expected)
    set(copy "${SCRATCH}/sources")
    file(REMOVE_RECURSE "${SCRATCH}")
    file(MAKE_DIRECTORY "${copy}")
    file(COPY "${PIXCOMP_SOURCE_DIR}/src" "${PIXCOMP_SOURCE_DIR}/include" DESTINATION "${copy}")
    file(READ "${copy}/${file}" content)
    string(FIND "${content}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${file} no longer contains '${from}'; update this test")
    endif()
    string(REPLACE "${from}" "${to}" content "${content}")
    file(WRITE "${copy}/${file}" "${content}")
    execute_process(
        COMMAND ${CMAKE_COMMAND} -DPIXCOMP_SOURCE_DIR=${copy} -DOUTLINE_TOOL=${OUTLINE_TOOL}
                -DOUTPUT_DIR=${SCRATCH}/output -DSTRICT=${strict}
                -P ${copy}/src/frame/debug/GenerateDebugTables.cmake
        RESULT_VARIABLE result ERROR_VARIABLE errors)
    string(REGEX REPLACE "[ \n]+" " " errors "${errors}")
    if(result EQUAL 0)
        message(FATAL_ERROR "the generator accepted ${file} with '${to}'")
    endif()
    string(FIND "${errors}" "${expected}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "expected '${expected}', the generator said: ${errors}")
    endif()
endfunction()

expect_failure(${STRICT} src/frame/debug/DebugInventory.cmake
               "pixcomp_debug_entry(3 M 1 D 1 P 3 " "pixcomp_debug_entry(3 M 1 D 1 P 4 "
               "entry 3 (PixelBlends.GetLuminosity): P comes out 3, the table says 4")
expect_failure(${STRICT} src/frame/debug/DebugInventory.cmake
               "pixcomp_debug_entry(36 M 9 D 2 P 38 METHODS TextureTasks.FitRectInsideRect "
               "pixcomp_debug_entry(36 M 9 D 2 P 38 METHODS TextureTasks.FitRectInsideRect Mathf.Abs "
               "entry 36 (TextureTasks.FitRectInsideRect): M comes out 10, the table says 9")
expect_failure(ON src/Editor/Tasks/PixelBlends.cpp
               "void PixelBlends::Normal(" "void PixelBlends::NormalMoved("
               "method PixelBlends.Normal: its function PixelBlends::Normal(Color32&, Color32&, Color32&) is missing in src/Editor/Tasks/PixelBlends.cpp")
expect_failure(ON src/frame/debug/DebugInventory.cmake
               "pixcomp_debug_method(PixelBlends.Normal PixelBlends 9 "
               "pixcomp_debug_method(PixelBlends.Normal PixelBlends 11 "
               "method PixelBlends.Normal: needs 11 sequence points but PixelBlends::Normal(Color32&, Color32&, Color32&) offers 10")
file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "the generator names the entry or method of every broken rule")
