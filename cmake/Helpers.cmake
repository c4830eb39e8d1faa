# Targets not built as unity batches: their folders are being reshaped by work under way, or what
# they would gain is nothing (one file beside another that cannot join it). A target leaves the list
# once its files compile together (`cmake --preset asan` builds it the way CI does).
set(CORVU_NO_UNITY corvu_platform_windowing_wayland updater_tests browser_extension_e2e_tests)
# Files compiled on their own in a target that is otherwise batched: each shares a private name with
# another file of its target (a helper or constant in an anonymous namespace), or gives a class of
# its own a member of a private type, which a file included into a batch may not do
# (-Wsubobject-linkage: the batch sees it as a header). The largest files gain nothing in a batch
# anyway, since their own code is most of their time.
set(CORVU_UNITY_ALONE
  src/actions/installed_apps.cpp
  src/browser_bridge/bridge.cpp
  src/claude_bridge/session.cpp src/claude_bridge/session_pool.cpp src/claude_bridge/stream_json.cpp
  src/workspace/workspace_commands.cpp
  tests/app/startup_test.cpp
  tests/perception/ax_tree_test.cpp tests/perception/describe_test.cpp)

# Files whose cases spend their time in loops of their own (a thousand captures decoded and their
# pixels counted; large images scaled and compared with the plain box average pixel by pixel): in
# the ASan/UBSan tree, built at -O0, they are compiled at -O1 with every check as it is. The cases
# take 35 s for 72 and 9 s for 38 (the tree's tests: 289 core-seconds for 344), and the files cost
# 7 s more to compile. A file with options of its own compiles outside its target's batch.
set(CORVU_SANITIZE_O1
  tests/perception/x11_desktop_test.cpp tests/perception/downscale_test.cpp src/perception/downscale.cpp)

function(corvu_unity name)
  set(unity OFF)
  if(CORVU_UNITY_BUILD AND NOT name IN_LIST CORVU_NO_UNITY)
    set(unity ON)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  endif()
  get_target_property(sources ${name} SOURCES)
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} NORMALIZE OUTPUT_VARIABLE path)
    cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    if(unity AND path IN_LIST CORVU_UNITY_ALONE)
      set_source_files_properties(${source} TARGET_DIRECTORY ${name} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
    if(CORVU_SANITIZE AND path IN_LIST CORVU_SANITIZE_O1)
      set_source_files_properties(${source} TARGET_DIRECTORY ${name} PROPERTIES COMPILE_OPTIONS -O1)
    endif()
  endforeach()
endfunction()

# corvu_path_definitions(TARGET NAME VALUE [NAME VALUE ...]): paths a test program is built with
# (its fixtures, the programs it starts; generator expressions allowed), each NAME a macro of type
# const char*. They are kept out of the compile flags, where they would make every object of the
# target differ between two clones, so another clone's compiler cache could serve none of them: one
# small generated source of the target holds the values, and every source sees a header of the names
# alone (-include).
function(corvu_path_definitions target)
  # The names are the target's own: a test may link a library of another target that has one too.
  string(MAKE_C_IDENTIFIER "corvu_path_${target}" prefix)
  set(names "")
  set(values "")
  set(rest "${ARGN}")
  while(rest)
    list(POP_FRONT rest name value)
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\\\"" value "${value}")
    string(APPEND names "extern const char* const ${prefix}_${name};\n#define ${name} ${prefix}_${name}\n")
    string(APPEND values "extern const char* const ${prefix}_${name} = \"${value}\";\n")
  endwhile()
  # A target may be given paths more than once (a group's and then its own): a pair of files each.
  get_target_property(calls ${target} CORVU_PATH_DEFINITIONS)
  if(NOT calls)
    set(calls 0)
  endif()
  math(EXPR calls "${calls} + 1")
  set_target_properties(${target} PROPERTIES CORVU_PATH_DEFINITIONS ${calls})
  set(file ${CMAKE_CURRENT_BINARY_DIR}/corvu_paths/${target}_${calls})
  file(CONFIGURE OUTPUT ${file}.h CONTENT "#pragma once\n${names}" @ONLY)
  file(GENERATE OUTPUT ${file}.cpp CONTENT "${values}")
  target_sources(${target} PRIVATE ${file}.cpp)
  set_source_files_properties(${file}.cpp TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_compile_options(${target} PRIVATE "SHELL:-include ${file}.h")
endfunction()

# A test's own sources are compiled at -O1: they call the code under test, which stays in the
# libraries built as the program is, and -O2 of GoogleTest's expansions costs twice the time and
# finds nothing more.
function(corvu_test_flags name)
  target_compile_options(${name} PRIVATE $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endfunction()

# corvu_test(NAME SOURCES ... LIBS ...): a GoogleTest binary registered with CTest.
function(corvu_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  corvu_unity(${name})
  corvu_test_flags(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main corvu_warnings)
  # Cases labelled gui may share one display (CORVU_TEST_DISPLAY), so they never run side by side.
  # Cases labelled desktop each bring a desktop of their own with its accessibility bus; two side by
  # side lose each other's applications on the bus (seen with the browser case, which runs in a
  # network namespace of its own), so they take turns too.
  set(lock "")
  if("gui" IN_LIST ARG_LABELS)
    set(lock RESOURCE_LOCK corvu_test_display)
  elseif("desktop" IN_LIST ARG_LABELS)
    set(lock RESOURCE_LOCK corvu_test_desktop)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${ARG_LABELS}" ${lock})
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/Subsystem.cmake)
