# Debian packages, one per install component: `cpack -G DEB` in the build folder.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# CPack puts a summary that is not its own default above each package's description; every
# package here names its own first line.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
# The Maintainer field: Debian's own DEBFULLNAME/DEBEMAIL when set, else a placeholder that a
# release build names in OSTREL_DEB_MAINTAINER.
if(DEFINED ENV{DEBEMAIL} AND NOT "$ENV{DEBEMAIL}" STREQUAL "")
  set(ostrel_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(ostrel_default_maintainer "Ostrel developers <maintainers@ostrel.invalid>")
endif()
set(OSTREL_DEB_MAINTAINER "${ostrel_default_maintainer}" CACHE STRING "Maintainer field of the Debian packages")
set(CPACK_PACKAGE_CONTACT "${OSTREL_DEB_MAINTAINER}")
# Debian packages install to /usr whatever prefix the tree was configured with; DESTDIR staging
# lets install-time paths (the unit, the .pc file) see that prefix.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_SET_DESTDIR ON)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME ostrel-${PROJECT_VERSION})

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev python)
if(OSTREL_BUILD_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL tools addon)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own library is in none of the machine's packages: each package that needs it names it exactly.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/bin)
# The library package carries a shlibs file, as Debian's libraries do, so that the packages of
# programs built against it get their dependency from dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Debian ships stripped programs and libraries.
set(CPACK_STRIP_FILES ON)
include(cmake/debian.cmake)

set(OSTREL_DEB_VERSION "${PROJECT_VERSION}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libostrelapi${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Content-filtering library for file-sharing clients
libostrelapi checks files that a file-sharing client shares or fetches against
content-matching servers. This package holds the shared library and Taskbay,
the job executor it runs for media and archive work.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libostrelapi-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS
  "libostrelapi${PROJECT_VERSION_MAJOR} (= ${OSTREL_DEB_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "Content-filtering library for file-sharing clients (development files)
The header, the pkg-config file, the CMake package (Ostrel::ostrelapi) and
the ostrelapi(3) manual page.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ostrel-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libostrelapi${PROJECT_VERSION_MAJOR} (= ${OSTREL_DEB_VERSION})")
set(CPACK_DEBIAN_TOOLS_PACKAGE_SUGGESTS "transmission-daemon, qbittorrent-nox")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Content-filtering tools: checker, reference server, host simulator
ostrel-check checks files through libostrelapi; ostrel-refserver is a
reference matching server (with a systemd unit); tovi-host stands in for a
host client that runs the ToviFiltering add-on; ostrel-guard keeps what
Transmission and qBittorrent share screened (system and user units).")

set(CPACK_DEBIAN_ADDON_PACKAGE_NAME ostrel-addon)
set(CPACK_DEBIAN_ADDON_PACKAGE_SECTION net)
set(CPACK_DEBIAN_ADDON_PACKAGE_DEPENDS "libostrelapi${PROJECT_VERSION_MAJOR} (= ${OSTREL_DEB_VERSION})")
set(CPACK_DEBIAN_ADDON_DESCRIPTION "Content-filtering add-on for file-sharing clients
ToviFiltering is started by its host client, checks every shared video file
with libostrelapi and writes the verdicts for the host to read.")

set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-ostrelapi)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3, libostrelapi${PROJECT_VERSION_MAJOR} (= ${OSTREL_DEB_VERSION})")
set(CPACK_DEBIAN_PYTHON_DESCRIPTION "Content-filtering library for file-sharing clients (Python module)
The ostrelapi module reaches libostrelapi through ctypes: the records as
classes, every result code as a named constant with its meaning, context
managers for handles and reports, and check(path) for the common case.")

include(CPack)
