# `cmake --install`: the shipped object, its boundary header, the reference and production hosts
# (library and headers) and the tool (the Python module installs itself, python/), with a CMake
# package, so that find_package(pixcomp) gives the imported
# targets pixcomp::abi, pixcomp::pixcomp, pixcomp::host and pixcomp::tool, and pkg-config files
# pixcomp and pixcomp-host. Sanitizer builds have no shipped object and install nothing.
if(NOT TARGET pixcomp)
    return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(PIXCOMP_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pixcomp)

# The boundary header alone: what a host written in C needs to bind the object.
add_library(pixcomp_abi INTERFACE)
target_include_directories(pixcomp_abi INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

set_target_properties(pixcomp_abi PROPERTIES EXPORT_NAME abi)
set_target_properties(pixcomp_host PROPERTIES EXPORT_NAME host)
set_target_properties(pixcomp_tool PROPERTIES EXPORT_NAME tool)

install(TARGETS pixcomp pixcomp_abi pixcomp_host pixcomp_tool EXPORT pixcompTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/pixcomp/abi.h
              ${PROJECT_SOURCE_DIR}/host/include/pixcomp/host.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pixcomp)
install(FILES ${PROJECT_SOURCE_DIR}/host/include/pixcomp/host/production.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pixcomp/host)
install(EXPORT pixcompTargets NAMESPACE pixcomp:: DESTINATION ${PIXCOMP_PACKAGE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/pixcompConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/pixcompConfig.cmake INSTALL_DESTINATION ${PIXCOMP_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/pixcompConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pixcompConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/pixcompConfigVersion.cmake
        DESTINATION ${PIXCOMP_PACKAGE_DIR})

# pkg-config files name the prefix that the install goes to, which `cmake --install --prefix`
# may choose after configuring: WritePkgConfig.cmake writes them as the install runs, with plain
# paths under that prefix, and they are installed from there.
set(PIXCOMP_PC_DIR ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig)
foreach(name pixcomp pixcomp-host)
    install(CODE "
        set(PIXCOMP_PC_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/${name}.pc.in\")
        set(PIXCOMP_PC_OUTPUT \"${PIXCOMP_PC_DIR}/${name}.pc\")
        set(PIXCOMP_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
        set(PIXCOMP_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
        set(PROJECT_VERSION \"${PROJECT_VERSION}\")
        include(\"${CMAKE_CURRENT_LIST_DIR}/WritePkgConfig.cmake\")")
    install(FILES ${PIXCOMP_PC_DIR}/${name}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()

# The guide and the manual, where a Debian user looks for them. The header sends its reader to
# the README's sections by name.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(${PROJECT_SOURCE_DIR}/generators/manual/PixcompManual.cmake)
install(FILES ${PIXCOMP_MANUAL} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
