# The manual page pixcomp(1), written at build time by help2man from the tool's own help
# (write_manual.py), so that it follows the tool's commands and options. Sets PIXCOMP_MANUAL.
find_program(PIXCOMP_HELP2MAN help2man)
if(NOT PIXCOMP_HELP2MAN)
    message(FATAL_ERROR "The manual page is made with help2man: run scripts/bootstrap.sh")
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(PIXCOMP_MANUAL ${CMAKE_CURRENT_BINARY_DIR}/man/pixcomp.1)
# Ninja makes an output's folder itself; the Makefile generators do not, and help2man cannot.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man)
add_custom_command(
    OUTPUT ${PIXCOMP_MANUAL}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/write_manual.py
            --tool $<TARGET_FILE:pixcomp_tool> --help2man ${PIXCOMP_HELP2MAN}
            --version ${PROJECT_VERSION}
            --library "${CMAKE_INSTALL_LIBDIR}/libpixcomp.so under the install prefix"
            --include ${CMAKE_CURRENT_LIST_DIR}/pixcomp.h2m --output ${PIXCOMP_MANUAL}
    DEPENDS pixcomp_tool ${CMAKE_CURRENT_LIST_DIR}/write_manual.py
            ${CMAKE_CURRENT_LIST_DIR}/pixcomp.h2m
    COMMENT "Writing the manual page pixcomp(1) from the tool's help"
    VERBATIM)
add_custom_target(pixcomp_manual ALL DEPENDS ${PIXCOMP_MANUAL})
