# What `cmake --install` puts where, by component: runtime (the library and Taskbay), dev (header,
# pkg-config and CMake files, the API man page), tools and addon. The packages follow the
# components one to one (packaging.cmake).
include(CMakePackageConfigHelpers)

install(TARGETS ostrelapi EXPORT OstrelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(TARGETS Taskbay RUNTIME DESTINATION ${OSTREL_INSTALL_PKGLIBEXECDIR} COMPONENT runtime)
install(FILES include/ostrelapi.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# pkg-config: paths relative to the .pc file itself, so that a moved prefix still resolves.
file(RELATIVE_PATH OSTREL_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" OSTREL_PREFIX_FROM_PCDIR "${OSTREL_PREFIX_FROM_PCDIR}")
configure_file(packaging/ostrelapi.pc.in ${PROJECT_BINARY_DIR}/ostrelapi.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/ostrelapi.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

set(OSTREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ostrel)
install(EXPORT OstrelTargets NAMESPACE Ostrel:: FILE OstrelTargets.cmake
  DESTINATION ${OSTREL_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(packaging/OstrelConfig.cmake.in ${PROJECT_BINARY_DIR}/OstrelConfig.cmake
  INSTALL_DESTINATION ${OSTREL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/OstrelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/OstrelConfig.cmake ${PROJECT_BINARY_DIR}/OstrelConfigVersion.cmake
  DESTINATION ${OSTREL_CMAKE_DIR} COMPONENT dev)

# Debian reads a package's licence from share/doc/<package>/copyright, in its machine-readable form.
file(READ LICENSE OSTREL_LICENSE_TEXT)
string(REGEX REPLACE "\n\n" "\n.\n" OSTREL_LICENSE_TEXT "${OSTREL_LICENSE_TEXT}")
string(REGEX REPLACE "\n([^\n])" "\n \\1" OSTREL_LICENSE_TEXT "${OSTREL_LICENSE_TEXT}")
file(WRITE ${PROJECT_BINARY_DIR}/copyright
  "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
  "Upstream-Name: ${PROJECT_NAME}\n\n"
  "Files: *\n"
  "Copyright: 2026 The Ostrel developers\n"
  "License: Expat\n ${OSTREL_LICENSE_TEXT}")
foreach(pair runtime:libostrelapi${PROJECT_VERSION_MAJOR} dev:libostrelapi-dev tools:ostrel-tools addon:ostrel-addon)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  if(OSTREL_BUILD_TOOLS OR component MATCHES "^(runtime|dev)$")
    install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
      COMPONENT ${component})
  endif()
endforeach()

if(OSTREL_BUILD_TOOLS)
  install(TARGETS ostrel-check ostrel-refserver tovi-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT tools)
  install(TARGETS ostrel-guard RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  foreach(unit ostrel-guard.service:lib/systemd/system ostrel-guard.user.service:lib/systemd/user)
    string(REPLACE ":" ";" unit ${unit})
    list(GET unit 0 file)
    list(GET unit 1 folder)
    configure_file(packaging/${file}.in ${PROJECT_BINARY_DIR}/${file} @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/${file} DESTINATION ${folder} RENAME ostrel-guard.service COMPONENT tools)
  endforeach()
  install(FILES packaging/ostrel-guard.conf.example DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrel-tools/examples
    COMPONENT tools)
  # The unit names its programs and folders by absolute path; configure it for this prefix.
  configure_file(packaging/ostrel-refserver.service.in ${PROJECT_BINARY_DIR}/ostrel-refserver.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/ostrel-refserver.service DESTINATION lib/systemd/system
    COMPONENT tools)
  install(FILES packaging/refserver.conf.example DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrel-tools/examples
    COMPONENT tools)

  # The add-on beside Taskbay: a host starts it from there (README, "Install").
  install(TARGETS ToviFiltering RUNTIME DESTINATION ${OSTREL_INSTALL_PKGLIBEXECDIR} COMPONENT addon)
  install(FILES addon/ToviFiltering.conf.example DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrel-addon/examples
    COMPONENT addon)
endif()
