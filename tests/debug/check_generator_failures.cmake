# The generator refuses tables that break a rule, and says which entry or method and why: a count
# that does not come out, an own method whose function is not in its source or offers too few
# points, an inventory that lists a method twice.
#   cmake -DPIXCOMP_SOURCE_DIR=... -DPYTHON=... -DGENERATOR=... -DINVENTORY=...
#         -DCOMPILE_COMMANDS=... -DSCRATCH=<dir> -P check_generator_failures.cmake
cmake_minimum_required(VERSION 3.25)

# Generates from a copy of the sources and the inventory after replacing `from` by `to` in the
# copy's `file` (a path under the project, or "inventory"), and expects the generator to fail with
# `expected` in its message.
function(expect_failure file from to expected)
    set(copy "${SCRATCH}/sources")
    file(REMOVE_RECURSE "${SCRATCH}")
    file(MAKE_DIRECTORY "${copy}")
    file(COPY "${PIXCOMP_SOURCE_DIR}/src" "${PIXCOMP_SOURCE_DIR}/include" DESTINATION "${copy}")
    file(COPY "${INVENTORY}" DESTINATION "${SCRATCH}")
    get_filename_component(inventory "${INVENTORY}" NAME)
    set(inventory "${SCRATCH}/${inventory}")
    if(file STREQUAL "inventory")
        set(edited "${inventory}")
    else()
        set(edited "${copy}/${file}")
    endif()
    file(READ "${edited}" content)
    string(FIND "${content}" "${from}" at)
    if(at EQUAL -1)
        message(FATAL_ERROR "${file} no longer contains '${from}'; update this test")
    endif()
    string(REPLACE "${from}" "${to}" content "${content}")
    file(WRITE "${edited}" "${content}")
    execute_process(
        COMMAND ${PYTHON} ${GENERATOR} --compile-commands ${COMPILE_COMMANDS}
                --source-dir ${copy} --inventory ${inventory} --output ${SCRATCH}/output.h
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

expect_failure(inventory "3 = { M = 1, D = 1, P = 3," "3 = { M = 1, D = 1, P = 4,"
               "entry 3 (PixelBlends.GetLuminosity): P comes out 3, the table says 4")
expect_failure(inventory "\"TextureTasks.FitRectInsideRect\", \"@rect_edges\"] }"
               "\"TextureTasks.FitRectInsideRect\", \"Mathf.Abs\", \"@rect_edges\"] }"
               "entry 36 (TextureTasks.FitRectInsideRect): M comes out 10, the table says 9")
expect_failure(inventory "2 = { M = 1, D = 1, P = 4, methods = [\"PixelBlends.MultiplyUnsignedByte\"]"
               "2 = { M = 1, D = 1, P = 4, methods = [\"PixelBlends.MultiplyUnsignedByte\", \"PixelBlends.MultiplyUnsignedByte\"]"
               "entry 2 (PixelBlends.MultiplyUnsignedByte): lists PixelBlends.MultiplyUnsignedByte twice")
expect_failure(inventory "function = \"PixelBlends::Normal(" "function = \"PixelBlends::NormalMoved("
               "method PixelBlends.Normal: its function PixelBlends::NormalMoved(Color32&, Color32&, Color32&) is missing in src/Editor/Tasks/PixelBlends.cpp")
expect_failure(inventory "Normal = { points = 9," "Normal = { points = 99,"
               "method PixelBlends.Normal: needs 99 sequence points but PixelBlends::Normal(Color32&, Color32&, Color32&) offers 44")
expect_failure(src/Editor/Tasks/PixelBlends.cpp
               "BlendPixel<blend::DarkenRule>(prevOutColor, inColor, outColor);" "BlendPixel<blend::DarkenRule>(prevOutColor, inColor, outColor)"
               "clang cannot parse PixelBlends.cpp")
file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "the generator names the entry or method of every broken rule")
