# Shared build settings and helpers for every folder of the project.

set(ZV_WARNINGS -Wall -Wextra -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ZV_WARNINGS -Wshadow=local)
  # GCC 12 at -O2 warns about std::string's own inlined copies when short
  # literals are assigned or appended (GCC bug 105651); nothing of ours is
  # involved, so that one check is off for that compiler only.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12 AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    list(APPEND ZV_WARNINGS -Wno-restrict)
  endif()
endif()
# Only our own targets get ZV_WARNINGS, so -Werror never trips on the code
# of the packages we build against.
if(ZV_WERROR)
  list(APPEND ZV_WARNINGS -Werror)
endif()

# A fuzz build instruments every library for coverage, not just the
# harnesses, or the fuzzer would be blind inside the code it tests.
if(ZV_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(ZV_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZV_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Line tables only, compressed: enough for a sanitizer's or debugger's
# stack with file and line, and the test build's 250 programs then fit in a
# few gigabytes instead of 13 (full debug info of every library, linked into
# each program, ran a machine's disk full).
option(ZV_COMPACT_DEBUG_INFO "Line-table debug info, compressed" OFF)
if(ZV_COMPACT_DEBUG_INFO)
  add_compile_options($<$<CONFIG:RelWithDebInfo,Debug>:-g1> $<$<CONFIG:RelWithDebInfo,Debug>:-gz>)
  add_link_options($<$<CONFIG:RelWithDebInfo,Debug>:-gz>)
endif()

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# zv_add_library(<name> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# A static library of one subsystem folder.  Headers are included by their
# path from the source root ("av_com/comHelper/ZVLog.h"), but no library sees
# the source root: each gets an include root of its own in the build tree,
# <build>/zvinc/<name>, that holds links to its own folder's headers and
# nothing else.  A library sees its own headers and, through the libraries it
# links (PUBLIC_DEPS to its users as well, DEPS to itself only), the headers
# of the folders below it; an include of a folder above or beside it does not
# compile.  New headers get their links at the next build (the glob is
# checked at every build).
function(zv_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  zv_expose_headers(${name} ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${ZV_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_DEPS})
endfunction()

# zv_expose_headers(<target> <folder>): links every header directly in
# <folder> (not its sub-folders, which are libraries of their own) into the
# target's include root, under the folder's path from the source root, and
# puts that root on the target's public include path.  A configure with
# nothing changed touches nothing there: links already right stay, links of
# headers gone are removed, and files generated into the root (a
# configure_file's header) are left alone, so they keep their time stamps
# and nothing that includes them is built again.
function(zv_expose_headers target folder)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${folder})
  set(root ${PROJECT_BINARY_DIR}/zvinc/${target})
  file(MAKE_DIRECTORY ${root}/${rel})
  file(GLOB headers CONFIGURE_DEPENDS ${folder}/*.h)
  set(wanted)
  foreach(header IN LISTS headers)
    get_filename_component(file_name ${header} NAME)
    list(APPEND wanted ${file_name})
    set(link ${root}/${rel}/${file_name})
    set(current "")
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} current)
    endif()
    if(NOT current STREQUAL header)
      file(REMOVE ${link})
      file(CREATE_LINK ${header} ${link} SYMBOLIC)
    endif()
  endforeach()
  file(GLOB present LIST_DIRECTORIES false ${root}/${rel}/*)
  foreach(entry IN LISTS present)
    get_filename_component(file_name ${entry} NAME)
    if(IS_SYMLINK ${entry} AND NOT file_name IN_LIST wanted)
      file(REMOVE ${entry})
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# zv_library_variant(<root> <suffix> COMPILE_OPTIONS ...)
# Copies of <root> and of every static library of this project that it
# reaches through its links, each named <library><suffix>, built from the
# same sources with every property of the original (definitions, options,
# features, include folders, usage requirements, PUBLIC or PRIVATE links)
# and the extra COMPILE_OPTIONS; their links to each other go to the copies.
# For a program that needs the whole stack built another way (one
# sanitizer check off).  The configure fails when a copy would still reach
# an original, since the program would then link both.
function(zv_library_variant root suffix)
  cmake_parse_arguments(ARG "" "" "COMPILE_OPTIONS" ${ARGN})
  # The closure of our own static libraries below the root.
  set(todo ${root})
  set(ours)
  while(todo)
    list(POP_FRONT todo lib)
    if(lib IN_LIST ours)
      continue()
    endif()
    list(APPEND ours ${lib})
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links ${lib} ${prop})
      foreach(link IN LISTS links)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        if(TARGET ${link})
          get_target_property(type ${link} TYPE)
          get_target_property(dir ${link} SOURCE_DIR)
          get_target_property(imported ${link} IMPORTED)
          if(type STREQUAL "STATIC_LIBRARY" AND NOT imported AND dir MATCHES "^${PROJECT_SOURCE_DIR}/")
            list(APPEND todo ${link})
          endif()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(copied_props COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES INCLUDE_DIRECTORIES
      LINK_OPTIONS CXX_STANDARD CXX_STANDARD_REQUIRED CXX_EXTENSIONS POSITION_INDEPENDENT_CODE
      INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS INTERFACE_COMPILE_FEATURES
      INTERFACE_INCLUDE_DIRECTORIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES INTERFACE_LINK_OPTIONS)
  foreach(lib IN LISTS ours)
    get_target_property(dir ${lib} SOURCE_DIR)
    get_target_property(sources ${lib} SOURCES)
    set(absolute)
    foreach(source IN LISTS sources)
      if(IS_ABSOLUTE ${source})
        list(APPEND absolute ${source})
      else()
        list(APPEND absolute ${dir}/${source})
      endif()
    endforeach()
    set(copy ${lib}${suffix})
    add_library(${copy} STATIC EXCLUDE_FROM_ALL ${absolute})
    foreach(prop IN LISTS copied_props)
      get_target_property(value ${lib} ${prop})
      if(NOT value MATCHES "-NOTFOUND$")
        set_property(TARGET ${copy} PROPERTY ${prop} "${value}")
      endif()
    endforeach()
    target_compile_options(${copy} PRIVATE ${ARG_COMPILE_OPTIONS})
    # The links as the original has them (its own in LINK_LIBRARIES, what
    # its users get in INTERFACE_LINK_LIBRARIES), each of ours renamed.
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links ${lib} ${prop})
      set(renamed)
      foreach(link IN LISTS links)
        if(link MATCHES "-NOTFOUND$")
          continue()
        endif()
        foreach(other IN LISTS ours)
          if(link STREQUAL other)
            set(link ${other}${suffix})
          elseif(link STREQUAL "$<LINK_ONLY:${other}>")
            set(link "$<LINK_ONLY:${other}${suffix}>")
          endif()
        endforeach()
        list(APPEND renamed "${link}")
      endforeach()
      set_property(TARGET ${copy} PROPERTY ${prop} "${renamed}")
    endforeach()
  endforeach()
  # Nothing of the copies may lead back to an original: every name in a
  # copy's links (generator expressions included) that is a library of this
  # project must be a copy.
  foreach(lib IN LISTS ours)
    foreach(prop LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links ${lib}${suffix} ${prop})
      string(REGEX MATCHALL "[A-Za-z0-9_.+-]+" names "${links}")
      foreach(name IN LISTS names)
        if(TARGET ${name} AND NOT name MATCHES "${suffix}$")
          get_target_property(imported ${name} IMPORTED)
          get_target_property(dir ${name} SOURCE_DIR)
          if(NOT imported AND dir MATCHES "^${PROJECT_SOURCE_DIR}/")
            message(FATAL_ERROR "zv_library_variant: ${lib}${suffix} still links ${name}")
          endif()
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# zv_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s]
#             [ALONE Suite.Test ...])
# One GoogleTest program registered with CTest.  Test names are discovered
# at build time so each TEST shows in ctest on its own.  The shared helpers
# of tests/support are on its include path.  ALONE names tests that must
# not share the machine with any other test (one that binds a fixed port on
# every address, which any test's loopback server on that port blocks):
# they run by themselves, after or before the rest.
function(zv_add_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS;ALONE" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ZV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zv_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZV_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests"
    ZV_BUILD_DIR="${PROJECT_BINARY_DIR}")
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  include(GoogleTest)
  set(filter)
  if(ARG_ALONE)
    list(JOIN ARG_ALONE ":" alone)
    set(filter TEST_FILTER "-${alone}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${filter}
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
  foreach(test IN LISTS ARG_ALONE)
    add_test(NAME ${test} COMMAND ${name} --gtest_filter=${test})
    set_tests_properties(${test} PROPERTIES RUN_SERIAL TRUE TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
  endforeach()
endfunction()

# zv_add_gui_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s])
# A GoogleTest program that needs a display (Qt windows, OpenGL) or the
# desktop session bus.  Registered as one CTest test: build-time discovery
# would run it without a display.  Its main (tests/support) makes the
# QApplication before any test; without a display the program skips
# (exit 77), or fails when ZV_REQUIRE_GUI=1 (scripts/test.sh sets it).
function(zv_add_gui_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/ZvQtTestMain.cpp)
  target_compile_options(${name} PRIVATE ${ZV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zv_test_support Qt6::Widgets Qt6::Test GTest::gtest GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  zv_gui_test_properties(${name} ${ARG_TIMEOUT} "${ARG_LABELS}")
endfunction()

# zv_gui_test_properties(<test> <timeout> <labels>): what a test of a
# zv_add_gui_test program needs, for a second test of the same program.
function(zv_gui_test_properties test timeout labels)
  # Mesa, fontconfig and GLib keep process-lifetime caches that LeakSanitizer
  # would report at exit; only those libraries are suppressed.
  set_tests_properties(${test} PROPERTIES
    TIMEOUT ${timeout}
    SKIP_RETURN_CODE 77
    LABELS "gui;${labels}"
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/lsan-desktop.supp:print_suppressions=0"
    # libxkbcommon-x11 strndup()s unterminated key names from the X server,
    # which is legal but reads as an overflow under strict_string_checks.
    # The sanitizer's tracking of dynamically loaded modules' thread-local
    # blocks (__tls_get_addr) misreads Mesa's on this C library: now and
    # then the exit leak check scans a bogus range and crashes (about one
    # run in 40 under load, in a test that passed).  Without the tracking
    # those blocks are not scanned; the executable's own thread-locals are.
    ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::strict_string_checks=0:intercept_tls_get_addr=0")
endfunction()

# zv_add_benchmark(<name> SOURCES ... [LIBS ...]), with the helpers of
# tests/support on its include path.
function(zv_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ZV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zv_test_support benchmark::benchmark benchmark::benchmark_main)
endfunction()

# zv_add_fuzzer(<name> SOURCES ... [LIBS ...] [SEEDS folder]): a harness
# with libFuzzer's entry LLVMFuzzerTestOneInput, with the helpers of
# tests/support on its include path.  SEEDS is its folder of seed inputs
# (default seeds/<first source without _fuzz.cpp>, when it exists).
# In a fuzz build (clang) it is a libFuzzer program.  In the test build it
# is linked with a main of its own (tests/support/ZvFuzzSeedMain.cpp) that
# runs every seed once, and registered as the test fuzz.<name>: the seeds
# are regression cases, and the harness keeps compiling.
function(zv_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  if(ZV_BUILD_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} zv_test_support)
    return()
  endif()
  if(NOT ARG_SEEDS)
    list(GET ARG_SOURCES 0 first)
    get_filename_component(stem ${first} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" stem ${stem})
    set(ARG_SEEDS seeds/${stem})
  endif()
  # The main is compiled once for every harness.
  if(NOT TARGET zv_fuzz_seed_main)
    add_library(zv_fuzz_seed_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/ZvFuzzSeedMain.cpp)
    target_compile_options(zv_fuzz_seed_main PRIVATE ${ZV_WARNINGS})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${ZV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zv_test_support zv_fuzz_seed_main)
  add_test(NAME fuzz.${name} COMMAND ${name} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SEEDS})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()

# Include every sub-folder below the current one that has a CMakeLists.txt,
# so a new test, benchmark or fuzz folder joins without editing its parent.
# zv_add_existing_subdirs(EXCEPT <name>...) leaves out folders added
# elsewhere.
macro(zv_add_existing_subdirs)
  cmake_parse_arguments(_zv_sub "" "" "EXCEPT" ${ARGN})
  file(GLOB _zv_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _zv_children)
  foreach(_zv_child IN LISTS _zv_children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_zv_child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_zv_child}/CMakeLists.txt
       AND NOT _zv_child IN_LIST _zv_sub_EXCEPT)
      add_subdirectory(${_zv_child})
    endif()
  endforeach()
endmacro()
