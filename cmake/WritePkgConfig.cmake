# Run by the install: writes one pkg-config file from its template for the prefix being installed
# to. Given PIXCOMP_PC_TEMPLATE, PIXCOMP_PC_OUTPUT, PIXCOMP_PC_INCLUDEDIR, PIXCOMP_PC_LIBDIR (each
# relative to the prefix or absolute) and PROJECT_VERSION. A relative folder is written under
# ${prefix}, so the file reads as a Debian one does: prefix=/opt/pixcomp, libdir=${prefix}/lib.
set(PIXCOMP_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/+$" "\\1" PIXCOMP_PC_PREFIX "${PIXCOMP_PC_PREFIX}")
foreach(dir PIXCOMP_PC_INCLUDEDIR PIXCOMP_PC_LIBDIR)
    if(NOT IS_ABSOLUTE "${${dir}}")
        set(${dir} "\${prefix}/${${dir}}")
    endif()
endforeach()
configure_file("${PIXCOMP_PC_TEMPLATE}" "${PIXCOMP_PC_OUTPUT}" @ONLY)
