# tevaro_undefined_tests(out text tests)
# Sets `out` to those of `tests` ("Suite.Test:Suite.Other") that `text`, the
# sources' content, does not define: a TEST or TEST_F that starts a line
# outside a block comment. A test named only in a comment is not defined.
function(tevaro_undefined_tests out text tests)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
  string(REPLACE ":" ";" tests "${tests}")
  set(space "[ \t\r\n]*")
  set(missing "")
  foreach(test ${tests})
    if(NOT test MATCHES "^([A-Za-z0-9_]+)\\.([A-Za-z0-9_]+)$")
      message(FATAL_ERROR "${test}: not a whole test name (Suite.Test)")
    endif()
    string(REGEX MATCH "(^|\n)[ \t]*TEST(_F)?\\(${space}${CMAKE_MATCH_1}${space},${space}${CMAKE_MATCH_2}${space}\\)"
           found "${text}")
    if(NOT found)
      list(APPEND missing ${test})
    endif()
  endforeach()
  set(${out} "${missing}" PARENT_SCOPE)
endfunction()
