# Test helpers shared by every test folder.
find_package(GTest REQUIRED)
include(GoogleTest)

set(QOR_TESTDB_DIR ${CMAKE_BINARY_DIR}/testdb)

# The private MariaDB server of the db tests: started once before them, stopped after them.
add_test(NAME testdb_start COMMAND ${CMAKE_SOURCE_DIR}/scripts/testdb.sh start ${QOR_TESTDB_DIR})
add_test(NAME testdb_stop COMMAND ${CMAKE_SOURCE_DIR}/scripts/testdb.sh stop ${QOR_TESTDB_DIR})
set_tests_properties(testdb_start PROPERTIES FIXTURES_SETUP mariadb LABELS db TIMEOUT 120)
set_tests_properties(testdb_stop PROPERTIES FIXTURES_CLEANUP mariadb LABELS db TIMEOUT 60)

# qor_add_gtest(NAME LABEL <label> [NEEDS_DB] [TEST_FILTER <gtest filter>] [RESOURCE_LOCK <name>])
# Discovers the tests of binary NAME as "<NAME>.<Suite>.<Test>" with one label. May be called several
# times for one binary, each call with its own filter, label and database need. Tests that share a
# fixed resource (a database name on the shared server) name it in RESOURCE_LOCK, so that CTest never
# runs two of them at once.
function(qor_add_gtest name)
  cmake_parse_arguments(ARG "NEEDS_DB" "LABEL;TEST_FILTER;RESOURCE_LOCK" "" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "qor_add_gtest(${name}) needs a LABEL")
  endif()
  # Paths reach the tests as compile definitions of tests/support (see testdb.cpp, process_runner.cpp).
  set(props LABELS ${ARG_LABEL} TIMEOUT 300)
  if(ARG_NEEDS_DB)
    list(APPEND props FIXTURES_REQUIRED mariadb)
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  set(extra)
  if(ARG_TEST_FILTER)
    set(extra TEST_FILTER ${ARG_TEST_FILTER})
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    ${extra}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()
