include(CMakePackageConfigHelpers)

install(TARGETS strm EXPORT StrmTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY include/strm DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/include/strm/version.h" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/strm)

set(STRM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Strm)
install(EXPORT StrmTargets NAMESPACE Strm:: DESTINATION ${STRM_CMAKE_DIR})
configure_package_config_file(cmake/StrmConfig.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/StrmConfig.cmake" INSTALL_DESTINATION ${STRM_CMAKE_DIR})
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/StrmConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/StrmConfig.cmake" "${CMAKE_CURRENT_BINARY_DIR}/StrmConfigVersion.cmake"
  DESTINATION ${STRM_CMAKE_DIR})

# strm.pc finds its prefix from its own folder, so an install to another prefix still works.
file(RELATIVE_PATH STRM_PC_TO_PREFIX "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" STRM_PC_TO_PREFIX "${STRM_PC_TO_PREFIX}")
configure_file(cmake/strm.pc.in "${CMAKE_CURRENT_BINARY_DIR}/strm.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/strm.pc" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
