# With VEMDO_DEBIAN_BUILDFLAGS, the build takes the flags a Debian package is
# built with, as dpkg-buildflags gives them with all hardening on, the way
# debhelper hands them to CMake: CPPFLAGS ahead of CFLAGS and CXXFLAGS,
# LDFLAGS for the link. The package preset builds so, and the gcc preset
# builds and tests the same under -Werror (both with CMAKE_BUILD_TYPE=None, so
# that Debian's -O2 is the optimization; the filter keeps its -O3, see
# CONTRIBUTING.md, "Build flags").
option(VEMDO_DEBIAN_BUILDFLAGS "Build with Debian's package build flags (dpkg-buildflags, hardening=+all)" OFF)
if(NOT VEMDO_DEBIAN_BUILDFLAGS)
  return()
endif()

find_program(VEMDO_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT VEMDO_DPKG_BUILDFLAGS)
  message(FATAL_ERROR "VEMDO_DEBIAN_BUILDFLAGS needs dpkg-buildflags (Debian: apt-get install dpkg-dev)")
endif()
# Run from the sources' root, as in a package build, so that its
# -ffile-prefix-map maps that directory to "." as Debian's packages do.
foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
            ${VEMDO_DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE debian_${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${status}")
  endif()
endforeach()
message(STATUS "Debian's build flags: ${debian_CPPFLAGS} ${debian_CXXFLAGS}; link: ${debian_LDFLAGS}")
# C only if a subproject (GoogleTest from its sources) enables it.
string(APPEND CMAKE_C_FLAGS " ${debian_CPPFLAGS} ${debian_CFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${debian_CPPFLAGS} ${debian_CXXFLAGS}")
foreach(kind EXE SHARED MODULE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${debian_LDFLAGS}")
endforeach()
