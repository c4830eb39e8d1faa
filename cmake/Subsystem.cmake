# The build's layers. Three kinds of targets, each made by one function:
#
#   corvu_subsystem(NAME DEPS ...)
#       A subsystem (src/<folder>/): every .cpp of the calling folder (several people add files
#       side by side), linked PUBLIC to DEPS. Core: it may link other core targets and platform
#       interfaces only, never a backend or a system library of a display, accessibility,
#       credential-store or HTTP stack.
#
#   corvu_platform_library(NAME SOURCES ... LIBS ...)
#       A platform facility's interface (src/platform/<facility>/): the small header in the
#       program's own words, the logic above the system, and its fake or "unimplemented" backend.
#       Core as well: no system library of the kinds above.
#
#   corvu_platform_backend(NAME INTERFACE <interface> SOURCES ... LIBS ... SYSTEM_LIBS ...)
#       A facility's backend (src/platform/<facility>/<backend>/): links its interface and LIBS
#       PUBLIC and SYSTEM_LIBS PRIVATE, so nothing that links the backend compiles with the
#       system's include paths. Only executables link backends: corvu-os, corvu-host, the GUI
#       tests and the benchmarks (through corvu_platform_system, see src/platform/).
#
# Every name in DEPS / LIBS must be a target by the end of the configure; a missing one fails the
# configure (no silent skip). `scripts/check-layers` reads the dependency graph (cmake --graphviz)
# and the compile commands and fails when a core target reaches a GTK, WebKit, X11, AT-SPI,
# libsecret or curl library or include; `scripts/test` runs it.

# corvu_library(NAME SOURCES ... LIBS ...): a static library of our own code with warnings as
# errors (core unless a backend function made it).
function(corvu_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  corvu_unity(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE corvu_warnings)
  _corvu_require_targets(${name} ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY CORVU_CORE_TARGETS ${name})
endfunction()

function(corvu_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  corvu_unity(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE corvu_warnings)
  _corvu_require_targets(${name} ${ARG_DEPS})
  set_property(GLOBAL APPEND PROPERTY CORVU_CORE_TARGETS ${name})
endfunction()

function(corvu_platform_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  corvu_library(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
endfunction()

function(corvu_platform_backend name)
  cmake_parse_arguments(ARG "" "INTERFACE" "SOURCES;LIBS;SYSTEM_LIBS" ${ARGN})
  if(NOT ARG_INTERFACE)
    message(FATAL_ERROR "corvu_platform_backend(${name}): INTERFACE names the facility's interface target")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  corvu_unity(${name})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_INTERFACE} ${ARG_LIBS} PRIVATE ${ARG_SYSTEM_LIBS} corvu_warnings)
  _corvu_require_targets(${name} ${ARG_INTERFACE} ${ARG_LIBS} ${ARG_SYSTEM_LIBS})
  set_property(GLOBAL APPEND PROPERTY CORVU_BACKEND_TARGETS ${name})
endfunction()

# Names are checked once everything is defined: folders may be added in any order.
function(_corvu_require_targets owner)
  foreach(dep ${ARGN})
    set_property(GLOBAL APPEND PROPERTY CORVU_REQUIRED_TARGETS "${owner}|${dep}")
  endforeach()
endfunction()

function(_corvu_check_required_targets)
  get_property(pairs GLOBAL PROPERTY CORVU_REQUIRED_TARGETS)
  set(missing "")
  foreach(pair ${pairs})
    string(REPLACE "|" ";" parts "${pair}")
    list(GET parts 0 owner)
    list(GET parts 1 dep)
    if(NOT TARGET ${dep})
      string(APPEND missing "\n  ${owner} links ${dep}, which is not a target")
    endif()
  endforeach()
  if(missing)
    message(FATAL_ERROR "Missing targets:${missing}")
  endif()
  # The layering check reads which targets are core and which are backends.
  get_property(core GLOBAL PROPERTY CORVU_CORE_TARGETS)
  get_property(backends GLOBAL PROPERTY CORVU_BACKEND_TARGETS)
  list(JOIN core "\n" core_text)
  list(JOIN backends "\n" backend_text)
  file(WRITE ${CMAKE_BINARY_DIR}/corvu-layers/core.txt "${core_text}\n")
  file(WRITE ${CMAKE_BINARY_DIR}/corvu-layers/backends.txt "${backend_text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _corvu_check_required_targets)
