# Run by cpack once the RPM's files are staged, before rpmbuild packs them.
# rpmbuild only clamps a file's time down to SOURCE_DATE_EPOCH: a file older
# than the last commit (one a checkout has had since before that commit) would
# keep its own time, and the RPM's bytes would depend on when the checkout was
# made. Every staged file gets the epoch, as the .deb's members do.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
if(staged)
  execute_process(COMMAND touch -h -d "@$ENV{SOURCE_DATE_EPOCH}" ${staged} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "could not date the RPM's staged files")
  endif()
endif()
