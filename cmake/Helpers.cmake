# corvu_test(NAME SOURCES ... LIBS ...): a GoogleTest binary registered with CTest.
function(corvu_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main corvu_warnings)
  # Cases labelled gui may share one display (CORVU_TEST_DISPLAY), so they never run side by side.
  set(lock "")
  if("gui" IN_LIST ARG_LABELS)
    set(lock RESOURCE_LOCK corvu_test_display)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}" ${lock})
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/Subsystem.cmake)
