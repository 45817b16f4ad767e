# Read by cpack before it packs. CPack stamps every file and member of a
# package, and the gzip headers, with SOURCE_DATE_EPOCH when its environment
# has one and with the time of the run otherwise; the last commit's time keeps
# one commit's packages the same bytes whenever and wherever they are made.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(COMMAND "${CPACK_VEMDO_GIT}" log -1 --format=%ct
                  WORKING_DIRECTORY "${CPACK_VEMDO_SOURCE_DIR}"
                  OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0 AND epoch MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  else()
    message(WARNING "SOURCE_DATE_EPOCH is not set and ${CPACK_VEMDO_SOURCE_DIR} is no git "
                    "checkout: the package carries the time it was made")
  endif()
endif()
