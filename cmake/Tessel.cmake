# Shared build rules: warnings, sanitizers, one static library per folder, tests with labels.

set(TESSEL_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)

set(TESSEL_SANITIZE_LINK_FLAGS -fsanitize=address,undefined)
if(TESSEL_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(${TESSEL_SANITIZE_LINK_FLAGS})
  # The standard library's own checks too (an empty optional read, an index past a container's end), which the
  # sanitizers do not see where the memory is still the object's own.
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()

if(TESSEL_TSAN)
  if(TESSEL_SANITIZE)
    message(FATAL_ERROR "TESSEL_TSAN and TESSEL_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# The sanitized trees keep line tables only: a report still names file and line, and the test trees take a
# fraction of the disk and link time that full debug information costs. -g gives a debugger's view.
set(TESSEL_SANITIZED_DEBUG_INFO -g1 CACHE STRING "Debug information option of the sanitized builds")
if((TESSEL_SANITIZE OR TESSEL_TSAN) AND TESSEL_SANITIZED_DEBUG_INFO)
  add_compile_options(${TESSEL_SANITIZED_DEBUG_INFO})
endif()

# tessel_library(<name> SOURCES ... [DEPS ...])
# A static library whose include root is the project root, so headers are included as "platform/net/x.h".
function(tessel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${TESSEL_SOURCE_ROOT}>
                                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/tessel>)
  target_compile_options(${name} PRIVATE ${TESSEL_WARNINGS})
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# tessel_test(<name> LABEL <label> SOURCES ... [DEPS ...])
# One GoogleTest executable; every test in it carries the label, so `ctest -L <label>` runs an area.
function(tessel_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${TESSEL_SOURCE_ROOT})
  target_compile_options(${name} PRIVATE ${TESSEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${ARG_TIMEOUT}
                       DISCOVERY_TIMEOUT 60)
endfunction()

# tessel_area_tests(<prefix> LABEL <label> [DEPS ...] [DEPS_IF_BUILT ...] [SOURCES ...] [ALONE <file> ...]
#                   [EXCLUDE <file> ...] [TIMEOUT <seconds>])
# The *_test.cpp files of the calling folder in one test executable, <prefix>_tests (one link per area instead of
# one per file; ctest still runs each test case in a process of its own), linked with DEPS and with those of
# DEPS_IF_BUILT that this build has (a peer left out of the build is skipped). SOURCES (helpers that are not
# tests) go into every executable of the folder. A file named in ALONE gets an executable of its own,
# <prefix>_<file name>: one that sets its process up before main (the environment, a library's configuration),
# which would reach every test grouped with it. EXCLUDE leaves out files this build can't link.
function(tessel_area_tests prefix)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "DEPS;DEPS_IF_BUILT;SOURCES;ALONE;EXCLUDE" ${ARGN})
  set(deps ${ARG_DEPS})
  foreach(dep ${ARG_DEPS_IF_BUILT})
    if(TARGET ${dep})
      list(APPEND deps ${dep})
    endif()
  endforeach()
  set(timeout)
  if(ARG_TIMEOUT)
    set(timeout TIMEOUT ${ARG_TIMEOUT})
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(grouped)
  foreach(src ${tests})
    get_filename_component(file ${src} NAME)
    get_filename_component(name ${src} NAME_WE)
    if(file IN_LIST ARG_EXCLUDE)
      continue()
    elseif(file IN_LIST ARG_ALONE)
      tessel_test(${prefix}_${name} LABEL ${ARG_LABEL} SOURCES ${src} ${ARG_SOURCES} DEPS ${deps} ${timeout})
    else()
      list(APPEND grouped ${src})
    endif()
  endforeach()
  if(grouped)
    tessel_test(${prefix}_tests LABEL ${ARG_LABEL} SOURCES ${grouped} ${ARG_SOURCES} DEPS ${deps} ${timeout})
  endif()
endfunction()
