# The RPM's settings, read by cmake/packaging.cmake with
# VEMDO_PACKAGE_FORMAT=RPM: the same programs, manual pages and documents as
# the .deb, the licence where RPM keeps licences, the changelog in the header
# (made here from packaging/changelog.in), and the same bytes from one commit
# wherever and whenever it is built. The programs are linked statically (the
# package-rpm preset leaves VEMDO_STATIC at its default), so that the package
# needs nothing of the system it is installed on.
if(NOT link_static)
  message(WARNING "The RPM's programs are linked dynamically here (VEMDO_STATIC=${VEMDO_STATIC}): "
                  "its description says they are static")
endif()

set(CPACK_GENERATOR RPM)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP Applications/Multimedia)
set(CPACK_RPM_PACKAGE_RELEASE 1)
# RPM's summaries start with a capital; Debian's with a small letter.
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 0 1 first)
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 1 -1 rest)
string(TOUPPER "${first}" first)
set(CPACK_RPM_PACKAGE_SUMMARY "${first}${rest}")
# Installed where the package says, not moved under another prefix.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_DESCRIPTION "${description}

Both programs are linked statically: the package needs no library of the
system it is installed on, and runs on any x86-64 Linux of the RHEL family
(Rocky, Alma) or another.")
# Static programs load no library, so rpmbuild finds nothing to require.
set(CPACK_RPM_PACKAGE_AUTOREQPROV ON)
# Directories the system owns; the package owns only its own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/share/licenses /usr/share/doc /usr/share/man
    /usr/share/man/man1)

# The header's build time, the files' times and the build host: the first two
# from SOURCE_DATE_EPOCH (cmake/cpack-project-config.cmake sets it), the host
# named the same everywhere. xz at one thread compresses the same bytes
# however many processors it has. No /usr/lib/.build-id links, which the
# .deb has not either.
set(CPACK_RPM_SPEC_MORE_DEFINE "%define packager ${VEMDO_MAINTAINER}
%define _build_id_links none
%define _buildhost reproducible
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _binary_payload w7T1.xzdio")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/cpack-rpm-times.cmake")

# Debian's changelog as RPM writes one: each release's entry under a line
# with its date, its author and its version.
file(STRINGS ${PROJECT_BINARY_DIR}/changelog debian_changelog)
set(rpm_changelog "")
set(items "")
foreach(line IN LISTS debian_changelog)
  if(line MATCHES "^vemdo \\(([^)]+)\\)")
    set(version ${CMAKE_MATCH_1})
  elseif(line MATCHES "^  \\* (.*)")
    string(APPEND items "- ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^    (.*)")
    string(APPEND items "  ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^ -- (.*)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
    string(APPEND rpm_changelog "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5}"
                                " ${CMAKE_MATCH_1} - ${version}-1\n${items}\n")
    set(items "")
  endif()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/rpm-changelog "${rpm_changelog}")
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/rpm-changelog)
