# corvu_subsystem(NAME DEPS ...): a library made of every .cpp in the calling folder (several
# people add files side by side), linked to the named libraries that exist and every platform
# facility library (corvu_platform_*) defined so far.
function(corvu_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    set(sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE corvu_warnings)
  foreach(dep ${ARG_DEPS})
    if(TARGET ${dep})
      target_link_libraries(${name} PUBLIC ${dep})
    endif()
  endforeach()
  get_property(platform_libs GLOBAL PROPERTY CORVU_PLATFORM_LIBS)
  foreach(dep ${platform_libs})
    target_link_libraries(${name} PUBLIC ${dep})
  endforeach()
endfunction()

# corvu_platform_library(NAME SOURCES ... LIBS ...): a platform facility; subsystems link it.
function(corvu_platform_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  corvu_library(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY CORVU_PLATFORM_LIBS ${name})
endfunction()
