# What `cmake --install` puts in the prefix: the public headers with the platform headers they name, the
# SDK and platform libraries, a CMake package (find_package(Vistrel), target Vistrel::Vistrel) and a
# pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

get_property(VT_PLATFORM_LIBRARIES GLOBAL PROPERTY VT_PLATFORM_LIBRARIES)
set(CMAKE_INSTALL_RPATH "$ORIGIN")
set_target_properties(flutter_vistrel ${VT_PLATFORM_LIBRARIES} PROPERTIES INSTALL_RPATH "$ORIGIN")

install(TARGETS flutter_vistrel vistrel_platform ${VT_PLATFORM_LIBRARIES} EXPORT VistrelTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vistrel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(EXPORT VistrelTargets NAMESPACE Vistrel:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vistrel)

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VistrelConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/VistrelConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vistrel)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VistrelConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VistrelConfig.cmake ${PROJECT_BINARY_DIR}/VistrelConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Vistrel)

set(VT_PC_PLATFORM_LIBS "")
foreach(lib ${VT_PLATFORM_LIBRARIES})
  string(APPEND VT_PC_PLATFORM_LIBS " -l${lib}")
endforeach()
string(STRIP "${VT_PC_PLATFORM_LIBS}" VT_PC_PLATFORM_LIBS)
# The prefix is known only at install time, so the file is written then.
install(CODE "
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  set(VT_PC_PLATFORM_LIBS \"${VT_PC_PLATFORM_LIBS}\")
  configure_file(\"${PROJECT_SOURCE_DIR}/cmake/vistrel.pc.in\"
                 \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig/vistrel.pc\" @ONLY)
")
