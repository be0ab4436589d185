# The debug query's tables, generated at build time from the inventory, the entry table and the
# library's own sources (GenerateDebugTables.cmake). Included from src/CMakeLists.txt; sets
#   PIXCOMP_DEBUG_TABLES_INCLUDE_DIR  where frame/DebugTables.generated.h is written
#   PIXCOMP_DEBUG_PLACEHOLDERS        the list of own methods that still have synthetic points
# and the target pixcomp_debug_tables that generates them.

include(${CMAKE_CURRENT_LIST_DIR}/DebugInventoryFunctions.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/DebugInventory.cmake)

# Reads the library's sources for the generator; runs on the build machine only.
add_executable(pixcomp_source_outline ${CMAKE_CURRENT_LIST_DIR}/SourceOutline.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/OutlineTool.cpp)
target_include_directories(pixcomp_source_outline PRIVATE ${PROJECT_SOURCE_DIR}/src)

# Every own method's function must be in its source: a missing or too short one fails the build
# with a message naming the method. A developer who is still writing one may turn this off and get
# synthetic points for it meanwhile.
set(own_sources)
foreach(method IN LISTS PIXCOMP_DEBUG_METHODS)
    set(document ${PIXCOMP_DEBUG_METHOD_${method}_DOCUMENT})
    pixcomp_debug_is_own(${document} own)
    if(own)
        list(APPEND own_sources ${PROJECT_SOURCE_DIR}/${PIXCOMP_DEBUG_DOCUMENT_${document}_PATH})
    endif()
endforeach()
list(REMOVE_DUPLICATES own_sources)
option(PIXCOMP_DEBUG_TABLES_STRICT
       "Fail the build when an own method of the debug tables is not found in its source" ON)

set(PIXCOMP_DEBUG_TABLES_INCLUDE_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(PIXCOMP_DEBUG_PLACEHOLDERS ${PIXCOMP_DEBUG_TABLES_INCLUDE_DIR}/frame/DebugPlaceholders.txt)
set(PIXCOMP_DEBUG_TABLES_GENERATOR ${CMAKE_CURRENT_LIST_DIR}/GenerateDebugTables.cmake)
set(generated ${PIXCOMP_DEBUG_TABLES_INCLUDE_DIR}/frame/DebugTables.generated.h)
add_custom_command(
    OUTPUT ${generated} ${PIXCOMP_DEBUG_PLACEHOLDERS}
    COMMAND ${CMAKE_COMMAND} -DPIXCOMP_SOURCE_DIR=${PROJECT_SOURCE_DIR}
            -DOUTLINE_TOOL=$<TARGET_FILE:pixcomp_source_outline>
            -DOUTPUT_DIR=${PIXCOMP_DEBUG_TABLES_INCLUDE_DIR}/frame
            -DSTRICT=${PIXCOMP_DEBUG_TABLES_STRICT} -P ${PIXCOMP_DEBUG_TABLES_GENERATOR}
    DEPENDS ${PIXCOMP_DEBUG_TABLES_GENERATOR} ${CMAKE_CURRENT_LIST_DIR}/DebugInventory.cmake
            ${CMAKE_CURRENT_LIST_DIR}/DebugInventoryFunctions.cmake
            ${PROJECT_SOURCE_DIR}/include/pixcomp/abi.h ${own_sources} pixcomp_source_outline
    COMMENT "Generating the debug query's tables"
    VERBATIM)
add_custom_target(pixcomp_debug_tables DEPENDS ${generated})

# The tests check the tables against the sources and regenerate them elsewhere.
set(PIXCOMP_DEBUG_TABLES_INCLUDE_DIR ${PIXCOMP_DEBUG_TABLES_INCLUDE_DIR} PARENT_SCOPE)
set(PIXCOMP_DEBUG_PLACEHOLDERS ${PIXCOMP_DEBUG_PLACEHOLDERS} PARENT_SCOPE)
