# What `cmake --install` puts where, by component: runtime (the library and Taskbay), dev (header,
# pkg-config and CMake files, the API man page), tools and addon. The packages follow the
# components one to one (packaging.cmake).
include(CMakePackageConfigHelpers)

install(TARGETS ostrelapi EXPORT OstrelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev)
install(TARGETS Taskbay RUNTIME DESTINATION ${OSTREL_INSTALL_PKGLIBEXECDIR} COMPONENT runtime)
install(FILES include/ostrelapi.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# pkg-config: paths relative to the .pc file itself, so that a moved prefix still resolves; an
# install into /usr (a package) names /usr itself, so that --cflags stays plain.
file(RELATIVE_PATH OSTREL_PREFIX_FROM_PCDIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" OSTREL_PREFIX_FROM_PCDIR "${OSTREL_PREFIX_FROM_PCDIR}")
set(OSTREL_PC_PREFIX "\${pcfiledir}/${OSTREL_PREFIX_FROM_PCDIR}")
configure_file(packaging/ostrelapi.pc.in ${PROJECT_BINARY_DIR}/ostrelapi.pc @ONLY)
set(OSTREL_PC_PREFIX /usr)
configure_file(packaging/ostrelapi.pc.in ${PROJECT_BINARY_DIR}/system/ostrelapi.pc @ONLY)
install(CODE "
  set(ostrel_pc \"${PROJECT_BINARY_DIR}/ostrelapi.pc\")
  if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(ostrel_pc \"${PROJECT_BINARY_DIR}/system/ostrelapi.pc\")
  endif()
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE FILES \"\${ostrel_pc}\")
" COMPONENT dev)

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
foreach(pair runtime:libostrelapi${PROJECT_VERSION_MAJOR} dev:libostrelapi-dev tools:ostrel-tools addon:ostrel-addon
             python:python3-ostrelapi)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  if(OSTREL_BUILD_TOOLS OR component MATCHES "^(runtime|dev|python)$")
    install(FILES ${PROJECT_BINARY_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
      COMPONENT ${component})
  endif()
endforeach()

if(OSTREL_BUILD_TOOLS)
  install(TARGETS ostrel-check ostrel-refserver tovi-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT tools)
  install(TARGETS ostrel-guard RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  # The units name their programs by absolute path: the prefix of the install (a package's is /usr).
  install(CODE "
    set(CMAKE_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    foreach(unit ostrel-refserver.service:system ostrel-guard.service:system ostrel-guard.user.service:user)
      string(REPLACE \":\" \";\" unit \${unit})
      list(GET unit 0 file)
      list(GET unit 1 kind)
      string(REPLACE \".user\" \"\" name \${file})
      configure_file(\"${PROJECT_SOURCE_DIR}/packaging/\${file}.in\"
                     \"${PROJECT_BINARY_DIR}/unit/\${kind}/\${name}\" @ONLY)
      file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/\${kind}\" TYPE FILE
           FILES \"${PROJECT_BINARY_DIR}/unit/\${kind}/\${name}\")
    endforeach()
  " COMPONENT tools)
  install(FILES packaging/ostrel-guard.conf.example DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrel-tools/examples
    COMPONENT tools)
  install(FILES packaging/refserver.conf.example DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrel-tools/examples
    COMPONENT tools)
  # One completion script for both programs, under each name: bash-completion loads it by name.
  foreach(program ostrel-check ostrel-refserver)
    install(FILES packaging/bash-completion/ostrel DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
      RENAME ${program} COMPONENT tools)
  endforeach()

  # The add-on beside Taskbay: a host starts it from there (README, "Install").
  install(TARGETS ToviFiltering RUNTIME DESTINATION ${OSTREL_INSTALL_PKGLIBEXECDIR} COMPONENT addon)
  install(FILES addon/ToviFiltering.conf.example DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrel-addon/examples
    COMPONENT addon)
endif()

# The Python module (python3-ostrelapi): plain sources where Debian's python3 finds them.
install(DIRECTORY python/ostrelapi DESTINATION lib/python3/dist-packages COMPONENT python
  FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)
