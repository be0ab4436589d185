# The debug query's tables, generated at build time by generate_debug_tables.py from inventory.toml,
# the entry table and the library's own sources, which it reads with clang's parser and the flags
# of the build's compile commands. Included from src/CMakeLists.txt; sets
#   PIXCOMP_DEBUG_TABLES_INCLUDE_DIR  where frame/DebugTables.generated.h is written
#   PIXCOMP_DEBUG_TABLES_COMMAND      the generator's command line without its own arguments
# and the target pixcomp_debug_tables that generates them.

# Debian's clang bindings install into the system interpreter's packages only, so that interpreter
# comes first; another python3 on the PATH serves if it can load them.
function(pixcomp_find_debug_tables_python result)
    find_program(path_python python3)
    foreach(python IN ITEMS /usr/bin/python3 ${path_python})
        if(NOT EXISTS "${python}")
            continue()
        endif()
        execute_process(COMMAND ${python} -c "import tomllib, clang.cindex; clang.cindex.Index.create()"
                        RESULT_VARIABLE failed OUTPUT_QUIET ERROR_QUIET)
        if(NOT failed)
            set(${result} ${python} PARENT_SCOPE)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "The debug tables need Python 3.11 with clang's bindings (Debian's "
                        "python3-clang-14): run scripts/bootstrap.sh")
endfunction()

if(NOT CMAKE_EXPORT_COMPILE_COMMANDS)
    message(FATAL_ERROR "The debug tables read the build's flags from its compile commands: "
                        "CMAKE_EXPORT_COMPILE_COMMANDS must be ON")
endif()
pixcomp_find_debug_tables_python(PIXCOMP_DEBUG_TABLES_PYTHON)

set(PIXCOMP_DEBUG_TABLES_INCLUDE_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(generator ${CMAKE_CURRENT_LIST_DIR}/generate_debug_tables.py)
set(parsing ${CMAKE_CURRENT_LIST_DIR}/parsing.py)
set(generated ${PIXCOMP_DEBUG_TABLES_INCLUDE_DIR}/frame/DebugTables.generated.h)
set(PIXCOMP_DEBUG_TABLES_COMMAND ${PIXCOMP_DEBUG_TABLES_PYTHON} ${generator}
    --compile-commands ${PROJECT_BINARY_DIR}/compile_commands.json)
# The generator lists every file it read in the depfile: the inventory, the entry table and the
# own sources with what they include.
add_custom_command(
    OUTPUT ${generated}
    COMMAND ${PIXCOMP_DEBUG_TABLES_COMMAND} --source-dir ${PROJECT_SOURCE_DIR}
            --output ${generated} --depfile ${generated}.d
    DEPENDS ${generator} ${parsing} ${PROJECT_BINARY_DIR}/compile_commands.json
    DEPFILE ${generated}.d
    COMMENT "Generating the debug query's tables"
    VERBATIM)
add_custom_target(pixcomp_debug_tables DEPENDS ${generated})

# The tests check the tables against the sources and regenerate them elsewhere.
set(PIXCOMP_DEBUG_TABLES_INCLUDE_DIR ${PIXCOMP_DEBUG_TABLES_INCLUDE_DIR} PARENT_SCOPE)
set(PIXCOMP_DEBUG_TABLES_PYTHON ${PIXCOMP_DEBUG_TABLES_PYTHON} PARENT_SCOPE)
set(PIXCOMP_DEBUG_TABLES_COMMAND ${PIXCOMP_DEBUG_TABLES_COMMAND} PARENT_SCOPE)
