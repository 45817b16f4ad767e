# Hardening for every build, each flag only where the toolchain takes it (the
# Windows linker has no -z, ARM64 has no -fcf-protection), so that the cross,
# clang and sanitizer builds stay clean under -Werror. VEMDO_HARDENING=OFF
# leaves them out; what they cost: docs/performance.md.
option(VEMDO_HARDENING "Stack protector, fortified libc calls, stack clash and control-flow protection, read-only relocations bound at start" ON)
if(NOT VEMDO_HARDENING OR MSVC)
  return()
endif()

include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CMakeCheckCompilerFlagCommonPatterns)
check_compiler_flag_common_patterns(hardening_fail_patterns)

# An array for the stack protector to guard, as large as a picture so that
# stack clash protection probes its frame, and a copy for fortification to
# check; compiled and linked, so that a runtime the flag needs and the
# toolchain lacks shows here, not in the build. MinGW-w64's GCC 12 stops
# with an internal error on stack clash protection of such a frame, so the
# probe leaves that flag out there (Windows probes large frames anyway).
set(hardening_probe [[
#include <cstdio>
#include <cstring>
int main(int argc, char **argv) {
  char name[65536];
  std::strncpy(name, argv[0], sizeof name - 1);
  name[sizeof name - 1] = 0;
  std::puts(name);
  return argc;
}
]])

# Sets result (a cache variable) to whether the probe builds with these flags.
function(vemdo_probe result flags)
  set(CMAKE_REQUIRED_FLAGS "${flags}")
  check_cxx_source_compiles("${hardening_probe}" ${result} ${hardening_fail_patterns})
endfunction()

vemdo_probe(VEMDO_HAS_STACK_PROTECTOR -fstack-protector-strong)
if(VEMDO_HAS_STACK_PROTECTOR)
  add_compile_options(-fstack-protector-strong)
  # MinGW links its runtime for the protector, libssp, only when the link names the flag.
  add_link_options(-fstack-protector-strong)
endif()

vemdo_probe(VEMDO_HAS_STACK_CLASH_PROTECTION -fstack-clash-protection)
if(VEMDO_HAS_STACK_CLASH_PROTECTION)
  add_compile_options(-fstack-clash-protection)
endif()

vemdo_probe(VEMDO_HAS_CF_PROTECTION -fcf-protection)
if(VEMDO_HAS_CF_PROTECTION)
  add_compile_options(-fcf-protection)
endif()

# Not under the sanitizers: the fortified calls would bypass AddressSanitizer's
# own, stricter checks of the same functions. Not twice either: a second
# definition with another level is a warning, an error under -Werror.
if(NOT (VEMDO_SANITIZE OR VEMDO_FUZZ) AND NOT "${CMAKE_CXX_FLAGS}" MATCHES "_FORTIFY_SOURCE")
  vemdo_probe(VEMDO_HAS_FORTIFY_SOURCE "-O2 -D_FORTIFY_SOURCE=2")
  if(VEMDO_HAS_FORTIFY_SOURCE)
    add_compile_definitions(_FORTIFY_SOURCE=2)
  endif()
endif()

check_linker_flag(CXX "LINKER:-z,relro,-z,now" VEMDO_HAS_RELRO_NOW)
if(VEMDO_HAS_RELRO_NOW)
  add_link_options("LINKER:-z,relro,-z,now")
endif()
