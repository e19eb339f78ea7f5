# tevaro_add_test(NAME [OWN_MAIN] [REAL_TIME] [REAL_TIME_TESTS filter] SOURCES src... LIBS lib...)
# One GoogleTest executable, its tests registered with CTest one by one.
# OWN_MAIN: the sources bring main() (for tests that need a Qt application).
# REAL_TIME: the tests follow the clock (playback); they carry the label
# "real_time" and run one at a time, never beside other tests.
# REAL_TIME_TESTS: only these tests ("Suite.Test:Suite.Other", whole names
# of TEST or TEST_F) follow the clock. The configuration fails when one of
# them is defined in none of the sources.
# CTest lists the tests when it runs them: the build runs no test program.
include(GoogleTest)

include(${CMAKE_CURRENT_LIST_DIR}/TestNames.cmake)

# Fails the configuration when a test of `tests` ("Suite.Test:Suite.Other")
# is defined in none of the sources after it: a renamed test would leave
# the filter matching nothing, and lose its properties unseen. An edit of a
# source configures again.
function(tevaro_require_tests tests)
  set(text "")
  foreach(source ${ARGN})
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    file(READ ${source} content)
    string(APPEND text "${content}\n")
  endforeach()
  tevaro_undefined_tests(missing "${text}" "${tests}")
  foreach(test ${missing})
    message(FATAL_ERROR "${test}: no such test in the sources of ${CMAKE_CURRENT_SOURCE_DIR}")
  endforeach()
endfunction()

function(tevaro_add_test name)
  cmake_parse_arguments(T "OWN_MAIN;REAL_TIME" "REAL_TIME_TESTS" "SOURCES;LIBS" ${ARGN})
  if(T_REAL_TIME_TESTS)
    tevaro_require_tests("${T_REAL_TIME_TESTS}" ${T_SOURCES})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tevaro_testsupport GTest::gtest GTest::gmock)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set(discovery ${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60)
  # One variable per property: the discovered tests' properties cannot
  # carry a list, and a second ENVIRONMENT entry would be dropped.
  set(environment ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                  ENVIRONMENT_MODIFICATION "TEVARO_AUDIO_SINK=set:fakesink sync=true")
  set(real_time LABELS real_time RUN_SERIAL TRUE)
  if(T_REAL_TIME)
    gtest_discover_tests(${discovery} PROPERTIES ${environment} ${real_time})
  elseif(T_REAL_TIME_TESTS)
    gtest_discover_tests(${discovery} TEST_FILTER "-${T_REAL_TIME_TESTS}" PROPERTIES ${environment})
    gtest_discover_tests(${discovery} TEST_FILTER "${T_REAL_TIME_TESTS}" PROPERTIES ${environment} ${real_time})
  else()
    gtest_discover_tests(${discovery} PROPERTIES ${environment})
  endif()
endfunction()

# tevaro_silence_beside(target)
# Copies the program's "Silence" folder beside the target's file, where the
# target finds it in the build tree (GetAppFolder).
function(tevaro_silence_beside target)
  file(GLOB files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/Silence/*)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}_silence.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/data/Silence $<TARGET_FILE_DIR:${target}>/Silence
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files}
    VERBATIM)
  add_custom_target(${target}_silence DEPENDS ${stamp})
  add_dependencies(${target} ${target}_silence)
endfunction()
