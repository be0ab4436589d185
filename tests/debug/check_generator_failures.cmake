# The generator refuses tables that break a rule, and says which entry or method and why: a count
# that does not come out, an own method whose function is not in its source, an entry whose rest
# cannot take what remains of its P, an inventory that lists a method twice.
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

expect_failure(inventory "GetLuminosity = { M = 1, D = 1, P = 3 }"
               "GetLuminosity = { M = 1, D = 1, P = 4 }"
               "entry 3 (PixelBlends.GetLuminosity): P comes out 3, the table says 4")
expect_failure(inventory "P = 7, methods = [\"PixelBlends.MultiplyUnsignedByte\"] }"
               "P = 7, methods = [\"PixelBlends.MultiplyUnsignedByte\", \"PixelBlends.GetLuminosity\"] }"
               "entry 12 (PixelBlends.ScreenUnsignedByte): M comes out 3, the table says 2")
expect_failure(inventory "P = 4, rest = \"PixelBlends.MultiplyUnsignedByte\" }"
               "P = 4, rest = \"PixelBlends.MultiplyUnsignedByte\", methods = [\"PixelBlends.MultiplyUnsignedByte\"] }"
               "entry 2 (PixelBlends.MultiplyUnsignedByte): lists PixelBlends.MultiplyUnsignedByte twice")
expect_failure(inventory "Normal = \"PixelBlends::Normal(" "Normal = \"PixelBlends::NormalMoved("
               "method PixelBlends.Normal: its function PixelBlends::NormalMoved(Color32&, Color32&, Color32&) is missing in src/Editor/Tasks/PixelBlends.cpp")
expect_failure(inventory "distinct_methods = 108" "distinct_methods = 107"
               "the entries list 108 distinct methods, the inventory says 107")
# The rest: an own method reaches no further than the stops its function offers, an engine method
# needs one point at least, and each rest belongs to one entry that lists it.
expect_failure(inventory "Normal = { M = 1, D = 1, P = 9," "Normal = { M = 1, D = 1, P = 99,"
               "entry 30 (PixelBlends.Normal): its P of 99 leaves 99 points for PixelBlends.Normal, but PixelBlends::Normal(Color32&, Color32&, Color32&) offers 2 to 44")
expect_failure(inventory "GetSaturation = { M = 3, D = 2, P = 9," "GetSaturation = { M = 3, D = 2, P = 8,"
               "entry 33 (PixelBlends.GetSaturation): its P of 8 leaves 0 points for Mathf.Min, which needs at least one")
expect_failure(inventory "Addition = { M = 10, D = 5, P = 51, rest = \"Mathf.MinInt\""
               "Addition = { M = 10, D = 5, P = 51, rest = \"Mathf.MaxInt\""
               "entry 17 (PixelBlends.Addition): its rest goes to Mathf.MaxInt, which it does not list")
expect_failure(inventory "Saturation = { M = 20, D = 5, P = 134,"
               "Saturation = { M = 20, D = 5, P = 134, rest = \"Mathf.Clamp01\","
               "entry 24 (PixelBlends.Saturation): its rest goes to Mathf.Clamp01, which takes the rest of entry 11 (PixelBlends.Hue) too")
expect_failure(inventory "GetCombinedRect = { M = 34, D = 5, P = 418,"
               "GetCombinedRect = { M = 34, D = 5, P = 418, rest = \"RectInt.set_yMax\","
               "the rests of entry 4 (TextureTasks.GetCombinedRect), entry 35 (TextureTasks.MergeTextures), entry 36 (TextureTasks.FitRectInsideRect) wait on one another")
expect_failure(src/Editor/Tasks/PixelBlends.cpp
               "BlendPixel<blend::DarkenRule>(prevOutColor, inColor, outColor);" "BlendPixel<blend::DarkenRule>(prevOutColor, inColor, outColor)"
               "clang cannot parse PixelBlends.cpp")
file(REMOVE_RECURSE "${SCRATCH}")
message(STATUS "the generator names the entry or method of every broken rule")
