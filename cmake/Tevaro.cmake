# tevaro_add_test(NAME [OWN_MAIN] [REAL_TIME] [REAL_TIME_TESTS filter] SOURCES src... LIBS lib...)
# One GoogleTest executable, its tests registered with CTest one by one.
# OWN_MAIN: the sources bring main() (for tests that need a Qt application).
# REAL_TIME: the tests follow the clock (playback); they carry the label
# "real_time" and run one at a time, never beside other tests.
# REAL_TIME_TESTS: only the tests of this GoogleTest filter
# ("Suite.Test:Suite.Other") follow the clock.
# CTest lists the tests when it runs them: the build runs no test program.
include(GoogleTest)
function(tevaro_add_test name)
  cmake_parse_arguments(T "OWN_MAIN;REAL_TIME" "REAL_TIME_TESTS" "SOURCES;LIBS" ${ARGN})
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
