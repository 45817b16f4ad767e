# Packages, all by CPack: on Linux a Debian package, or with
# VEMDO_PACKAGE_FORMAT=RPM an RPM for the RHEL family; a zip on Windows.
# `cmake --workflow --preset package` makes the first, `... package-rpm` the
# second, `... package-windows` the third, from a MinGW-w64 cross build.

set(VEMDO_MAINTAINER "vemdo authors <vemdo@example.org>"
    CACHE STRING "The packages' maintainer, as \"Name <address>\"")

set(VEMDO_PACKAGE_FORMAT DEB CACHE STRING "The package that CPack makes on Linux: DEB or RPM")
set_property(CACHE VEMDO_PACKAGE_FORMAT PROPERTY STRINGS DEB RPM)

set(CPACK_PACKAGE_NAME vemdo)
set(CPACK_PACKAGE_VENDOR "the vemdo authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remove noise from a raw grayscale picture with a 3x3 median")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# The packages' times: SOURCE_DATE_EPOCH, or else the last commit's.
find_program(VEMDO_GIT git)
set(CPACK_VEMDO_GIT "${VEMDO_GIT}")
set(CPACK_VEMDO_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/cpack-project-config.cmake")
# Directories as Debian wants them (0755), whatever the umask of the one who builds.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The documents the README leads to, side by side where they are installed:
# at the top of the zip beside the programs, or Debian's documents folder,
# compressed there, with the licence as copyright. Each link between them is
# made to name the installed file, so that none is dead there.
if(WIN32)
  set(doc_destination .)
  set(doc_suffix "")
  set(licence LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .)
elseif(VEMDO_PACKAGE_FORMAT STREQUAL "RPM")
  # An RPM keeps its licence apart from the documents.
  set(doc_destination ${CMAKE_INSTALL_DOCDIR})
  set(doc_suffix .gz)
  set(licence ../../licenses/vemdo/LICENSE)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/vemdo)
else()
  set(doc_destination ${CMAKE_INSTALL_DOCDIR})
  set(doc_suffix .gz)
  set(licence copyright)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
set(documents README.md CONTRIBUTING.md docs/windows.md docs/many-machines.md docs/performance.md)
install(FILES ${PROJECT_SOURCE_DIR}/docs/before-after.png DESTINATION ${doc_destination})
foreach(document ${documents})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${document})
  file(READ ${PROJECT_SOURCE_DIR}/${document} text)
  foreach(linked ${documents} before-after.png LICENSE)
    get_filename_component(name ${linked} NAME)
    set(installed ${name}${doc_suffix})
    if(name STREQUAL "before-after.png")
      set(installed ${name})
    elseif(name STREQUAL "LICENSE")
      set(installed ${licence})
    endif()
    string(REPLACE "." "\\." pattern ${name})
    string(REGEX REPLACE "\\]\\(([^)#]*/)?${pattern}([)#])" "](${installed}\\2" text "${text}")
  endforeach()
  get_filename_component(name ${document} NAME)
  file(WRITE ${PROJECT_BINARY_DIR}/${name} "${text}")
  if(WIN32)
    install(FILES ${PROJECT_BINARY_DIR}/${name} DESTINATION .)
  else()
    vemdo_install_compressed(${PROJECT_BINARY_DIR}/${name} ${CMAKE_INSTALL_DOCDIR})
  endif()
endforeach()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME vemdo-${PROJECT_VERSION}-win64)
else()
  configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
  # An RPM keeps its changelog in its header, made from Debian's.
  if(NOT VEMDO_PACKAGE_FORMAT STREQUAL "RPM")
    vemdo_install_compressed(${PROJECT_BINARY_DIR}/changelog ${CMAKE_INSTALL_DOCDIR})
  endif()

  set(description "vemdo reads the raw 256x256 8-bit grayscale picture vemdo-noise.256 from the
current directory, replaces every pixel inside its one-pixel frame by the
median of its 3x3 neighbourhood, which removes salt-and-pepper noise, and
writes result_vemdo.256 beside it. It takes no options and prints nothing on
success. The result replaces an old one whole or not at all.

vemdo-batch filters many such pictures in one process, each exactly as vemdo
does, and writes each result under the picture's name into a directory.")
  if(VEMDO_PACKAGE_FORMAT STREQUAL "RPM")
    include(${PROJECT_SOURCE_DIR}/cmake/rpm-package.cmake)
  else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEMDO_MAINTAINER}")
    set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # CPack puts the summary above this as the synopsis line; Debian marks an
    # empty line with a dot.
    string(REPLACE "\n\n" "\n.\n" CPACK_PACKAGE_DESCRIPTION "${description}")
    # The package's Depends come from the libraries its programs load.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/cpack-deb-modes.cmake")
  endif()
endif()

include(CPack)
