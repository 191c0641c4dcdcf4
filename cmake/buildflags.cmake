# Debian's hardening flags (dpkg-buildflags with hardening=+all: stack protector, format checks,
# _FORTIFY_SOURCE, relro and bind-now) for optimised builds, which are the ones packaged. Its -g and
# -O levels are left to the build type. Fortify needs optimisation and fights the sanitizers.
find_program(DPKG_BUILDFLAGS_PROGRAM dpkg-buildflags)
set(ostrel_buildflags_default OFF)
if(DPKG_BUILDFLAGS_PROGRAM AND NOT OSTREL_SANITIZE AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(ostrel_buildflags_default ON)
endif()
option(OSTREL_DEB_BUILDFLAGS "Compile and link with the flags of dpkg-buildflags" ${ostrel_buildflags_default})
if(OSTREL_DEB_BUILDFLAGS)
  if(NOT DPKG_BUILDFLAGS_PROGRAM)
    message(FATAL_ERROR "OSTREL_DEB_BUILDFLAGS needs dpkg-buildflags (package dpkg-dev)")
  endif()
  foreach(kind CPPFLAGS CXXFLAGS CFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                            ${DPKG_BUILDFLAGS_PROGRAM} --get ${kind}
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    list(FILTER flags EXCLUDE REGEX "^-(g|O[0-9s]?)$")
    set(OSTREL_DEB_${kind} ${flags})
  endforeach()
  list(TRANSFORM OSTREL_DEB_CXXFLAGS REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
  list(TRANSFORM OSTREL_DEB_CFLAGS REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:C>:\\1>")
  add_compile_options(${OSTREL_DEB_CPPFLAGS} ${OSTREL_DEB_CXXFLAGS} ${OSTREL_DEB_CFLAGS})
  add_link_options(${OSTREL_DEB_LDFLAGS})
endif()
