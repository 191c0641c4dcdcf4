# What Debian asks of a package beyond its files: a changelog in each, the library's ldconfig
# trigger and symbols file, and programs stripped as dh_strip strips them.

# The strip that CPack runs on staged files; the real one is kept for the wrapper to call.
if(CMAKE_STRIP AND NOT CMAKE_STRIP STREQUAL "${PROJECT_BINARY_DIR}/ostrel-strip")
  set(OSTREL_REAL_STRIP ${CMAKE_STRIP} CACHE INTERNAL "strip program the packaging wrapper calls")
endif()
if(OSTREL_REAL_STRIP)
  configure_file(packaging/debian/strip.in ${PROJECT_BINARY_DIR}/ostrel-strip @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_STRIP ${PROJECT_BINARY_DIR}/ostrel-strip CACHE FILEPATH "strip for installed files" FORCE)
endif()

# A native package's changelog, compressed without a time stamp, in every package's doc folder.
configure_file(packaging/debian/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
execute_process(COMMAND gzip -9 -n -c ${PROJECT_BINARY_DIR}/debian/changelog
                OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.gz COMMAND_ERROR_IS_FATAL ANY)
foreach(pair runtime:libostrelapi${PROJECT_VERSION_MAJOR} dev:libostrelapi-dev tools:ostrel-tools addon:ostrel-addon
             python:python3-ostrelapi)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 component)
  list(GET pair 1 package)
  if(component IN_LIST CPACK_COMPONENTS_ALL)
    install(FILES ${PROJECT_BINARY_DIR}/debian/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
            COMPONENT ${component})
  endif()
endforeach()

# The symbols file lists the exports of the version script, each since the first release.
file(STRINGS api/ostrelapi.map ostrel_map_lines REGEX "^ +[A-Za-z_][A-Za-z0-9_]*;$")
set(ostrel_symbols "libostrelapi.so.${PROJECT_VERSION_MAJOR} libostrelapi${PROJECT_VERSION_MAJOR} #MINVER#\n")
string(APPEND ostrel_symbols "* Build-Depends-Package: libostrelapi-dev\n")
foreach(line IN LISTS ostrel_map_lines)
  string(STRIP "${line}" name)
  string(REPLACE ";" "" name "${name}")
  string(APPEND ostrel_symbols " ${name}@Base 1.0.0\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/debian/symbols "${ostrel_symbols}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/symbols ${PROJECT_BINARY_DIR}/debian/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/drop_ldconfig_scripts.cmake)

# The Python package byte-compiles its module and removes the compiled files again, as dh_python3
# arranges for Debian's own (the scripts are named as CPack expects).
foreach(script postinst prerm)
  configure_file(packaging/debian/python3-ostrelapi.${script} ${PROJECT_BINARY_DIR}/debian/python/${script} COPYONLY)
  list(APPEND CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/python/${script})
endforeach()
