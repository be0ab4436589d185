# `cmake --install`: the shipped object, its boundary header, the reference host (library and
# header) and the tool, with a CMake package, so that find_package(pixcomp) gives the imported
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
install(EXPORT pixcompTargets NAMESPACE pixcomp:: DESTINATION ${PIXCOMP_PACKAGE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/pixcompConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/pixcompConfig.cmake INSTALL_DESTINATION ${PIXCOMP_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/pixcompConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/pixcompConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/pixcompConfigVersion.cmake
        DESTINATION ${PIXCOMP_PACKAGE_DIR})

# pkg-config files find the prefix from their own place, so any --prefix given at install works.
file(RELATIVE_PATH PIXCOMP_PC_TO_PREFIX "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
foreach(name pixcomp pixcomp-host)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${name}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
                   @ONLY)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}.pc
            DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
