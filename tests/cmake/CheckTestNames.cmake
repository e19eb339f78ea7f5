# The check that every test given the real_time label exists: only a
# definition counts, not a mention in a comment.
# cmake -DSOURCE_DIR=<project root> -P CheckTestNames.cmake
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/TestNames.cmake)

# Fails (and goes on) when `tests` missing from `text` are not `expected`.
function(expect what text tests expected)
  tevaro_undefined_tests(missing "${text}" "${tests}")
  if(NOT "${missing}" STREQUAL "${expected}")
    message(SEND_ERROR "${what}: missing \"${missing}\", expected \"${expected}\"")
  endif()
endfunction()

expect("defined" "TEST_F(EditingToolsTest, Plays) {\n}\n" "EditingToolsTest.Plays" "")
expect("defined across lines" "  TEST( Suite ,\n  Plays ) {}" "Suite.Plays" "")
expect("both defined" "TEST(Suite, Plays) {}\nTEST_F(Suite, Other) {}" "Suite.Plays:Suite.Other" "")
expect("one of two defined" "TEST(Suite, Plays) {}" "Suite.Plays:Suite.Other" "Suite.Other")
expect("in a line comment" "// TEST_F(Suite, Plays)\nTEST_F(Suite, Other) {}" "Suite.Plays" "Suite.Plays")
expect("in a block comment" "/* Old:\n TEST_F(Suite, Plays) {}\n*/\nTEST_F(Suite, Other) {}" "Suite.Plays" "Suite.Plays")
expect("after a block comment" "/* x */\nTEST_F(Suite, Plays) {}" "Suite.Plays" "")
expect("a longer name" "TEST_F(Suite, PlaysToo) {}" "Suite.Plays" "Suite.Plays")
expect("another suite" "TEST_F(OtherTest, Plays) {}" "Suite.Plays" "Suite.Plays")
