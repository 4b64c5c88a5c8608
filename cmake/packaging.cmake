# Installing Tarvel and packing it: the shared and the static library, one include folder, the
# find_package(Tarvel) configuration, tarvel.pc, the program with its manual page, and a .deb.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TARVEL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tarvel)

install(TARGETS tarvel tarvel_static EXPORT TarvelTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS tarvel LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_ONLY)
install(TARGETS tarvel_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# One folder for callers, as the build tree gives it: tarvel.h at the top, everything else in
# tarvel/, the platform's own headers included (they are found beside the headers that include them).
install(FILES ${TARVEL_GENERATED_INCLUDE}/tarvel.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
file(GLOB TARVEL_INSTALLED_HEADERS ${TARVEL_GENERATED_INCLUDE}/tarvel/*.h)
install(FILES ${TARVEL_INSTALLED_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tarvel)

install(EXPORT TarvelTargets NAMESPACE Tarvel:: DESTINATION ${TARVEL_CMAKE_DIR})
# The build tree serves find_package(Tarvel) too (-DTarvel_DIR=<build tree>).
export(EXPORT TarvelTargets NAMESPACE Tarvel:: FILE ${PROJECT_BINARY_DIR}/TarvelTargets.cmake)
configure_package_config_file(cmake/TarvelConfig.cmake.in ${PROJECT_BINARY_DIR}/TarvelConfig.cmake
                              INSTALL_DESTINATION ${TARVEL_CMAKE_DIR})
# While the major number is 0 every minor release may change the interface.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(TARVEL_COMPATIBILITY SameMinorVersion)
else()
  set(TARVEL_COMPATIBILITY SameMajorVersion)
endif()
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TarvelConfigVersion.cmake
                                 COMPATIBILITY ${TARVEL_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/TarvelConfig.cmake ${PROJECT_BINARY_DIR}/TarvelConfigVersion.cmake
        DESTINATION ${TARVEL_CMAKE_DIR})

# tarvel.pc names its prefix relative to its own folder, so the tree may move.
file(RELATIVE_PATH TARVEL_PC_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" TARVEL_PC_PREFIX "${TARVEL_PC_PREFIX}")
if(WIN32)
  set(TARVEL_PC_PRIVATE_LIBS "-lstdc++ -lwsock32 -lws2_32 -luser32 -ladvapi32 -loleaut32")
else()
  set(TARVEL_PC_PRIVATE_LIBS "-lstdc++ -lm -lssl -lcrypto -lanl -pthread")
endif()
configure_file(cmake/tarvel.pc.in ${PROJECT_BINARY_DIR}/tarvel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarvel.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

configure_file(docs/tarvel.1.in ${PROJECT_BINARY_DIR}/tarvel.1 @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tarvel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
file(GLOB TARVEL_DOCS CONFIGURE_DEPENDS docs/*.md)
install(FILES LICENSE README.md ${TARVEL_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# cpack -G DEB: one package with the library, its headers and the program, for /usr.
set(CPACK_PACKAGE_NAME tarvel)
set(CPACK_PACKAGE_VENDOR "The Tarvel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION "Tarvel fetches documents over HTTP, HTTPS and FTP and converts Japanese text among Shift_JIS, EUC-JP, ISO-2022-JP, UTF-16LE and UTF-8. The package holds the shared and static library, the C and C++ headers, the CMake and pkg-config files and the tarvel program.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Tarvel developers")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The run-time dependencies are read off the binaries (dpkg-shlibdeps); shlibs and the ldconfig
# calls let other packages depend on libtarvel.so.0.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
include(CPack)
