# tevaro_add_test(NAME [OWN_MAIN] [REAL_TIME] SOURCES src... LIBS lib...)
# One GoogleTest executable, its tests registered with CTest one by one.
# OWN_MAIN: the sources bring main() (for tests that need a Qt application).
# REAL_TIME: the tests follow the clock (playback); they carry the label
# "real_time" and run one at a time, never beside other tests.
include(GoogleTest)
function(tevaro_add_test name)
  cmake_parse_arguments(T "OWN_MAIN;REAL_TIME" "" "SOURCES;LIBS" ${ARGN})
  set(real_time)
  if(T_REAL_TIME)
    set(real_time LABELS real_time RUN_SERIAL TRUE)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tevaro_testsupport GTest::gtest GTest::gmock)
  if(NOT T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    # One variable per property: the discovered tests' properties cannot
    # carry a list, and a second ENVIRONMENT entry would be dropped.
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
               ENVIRONMENT_MODIFICATION "TEVARO_AUDIO_SINK=set:fakesink sync=true"
               ${real_time}
    DISCOVERY_TIMEOUT 60)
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
