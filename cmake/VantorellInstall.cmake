# Installs the library as a CMake package (find_package(Vantorell), target Vantorell::vantorell)
# and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS vantorell_shared vantorell_static EXPORT VantorellTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
set_target_properties(vantorell_shared PROPERTIES EXPORT_NAME vantorell)
set_target_properties(vantorell_static PROPERTIES EXPORT_NAME vantorell_static)

install(DIRECTORY vantorell/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vantorell
  FILES_MATCHING PATTERN "*.hpp")

install(EXPORT VantorellTargets NAMESPACE Vantorell::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vantorell)
configure_package_config_file(cmake/VantorellConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/VantorellConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vantorell)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/VantorellConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/VantorellConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/VantorellConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vantorell)

# The pkg-config file finds the install from its own place (${pcfiledir} is <libdir>/pkgconfig), so
# an install with --prefix or staged with DESTDIR into another root still points hosts at itself.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VANTORELL_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(VANTORELL_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(VANTORELL_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  set(VANTORELL_PC_PREFIX "\${pcfiledir}/..")
  string(REPLACE "/" ";" libdir_parts "${CMAKE_INSTALL_LIBDIR}")
  foreach(part IN LISTS libdir_parts)
    if(part)
      string(APPEND VANTORELL_PC_PREFIX "/..")
    endif()
  endforeach()
  set(VANTORELL_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(VANTORELL_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/vantorell.pc.in ${CMAKE_CURRENT_BINARY_DIR}/vantorell.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vantorell.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
