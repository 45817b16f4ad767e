# Installs the build into a scratch prefix and checks that the program and
# its documents (FILES, patterns) land where users look for them, and that
# every link in a document (DOCUMENTS, as the build wrote them before any
# compressing) leads to a file installed beside it in DOC_DIR.
set(prefix ${BUILD_DIR}/install-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(pattern ${FILES})
  file(GLOB found ${prefix}/${pattern})
  if(NOT found)
    message(FATAL_ERROR "not installed: ${pattern}")
  endif()
endforeach()
foreach(document ${DOCUMENTS})
  file(READ ${BUILD_DIR}/${document} text)
  # Brackets and semicolons would keep a CMake list from splitting.
  string(REPLACE "](" "\n=> " text "${text}")
  string(REGEX REPLACE "[][;]" "" text "${text}")
  string(REGEX MATCHALL "\n=> [^)#]+" links "${text}")
  foreach(link ${links})
    string(SUBSTRING "${link}" 4 -1 target)
    if(NOT target MATCHES "^[a-z]+:" AND NOT EXISTS ${prefix}/${DOC_DIR}/${target})
      message(FATAL_ERROR "${document} links to ${target}, which is not installed beside it")
    endif()
  endforeach()
endforeach()
file(REMOVE_RECURSE ${prefix})
