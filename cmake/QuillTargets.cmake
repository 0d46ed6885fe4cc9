# Helpers for the project's own targets: every target made through them gets
# the project's warnings, sanitizers and include roots.

find_program(QUILL_CCACHE ccache)

# Precompiled headers (cmake/precompiled/): the standard and library headers
# that most files include, compiled once per build by a small owner target and
# reused by the targets of the helpers below. A .gch differs at every build,
# so ccache never hits on a unit that uses one: on by default only in CI and
# where there is no ccache.
if(DEFINED ENV{CI} OR NOT QUILL_CCACHE)
  set(quill_precompile_default ON)
else()
  set(quill_precompile_default OFF)
endif()
option(QUILL_PRECOMPILE_HEADERS "Compile the common headers once per build (cmake/precompiled)"
       ${quill_precompile_default})

if(QUILL_CCACHE)
  set(quill_launcher ${QUILL_CCACHE})
  if(QUILL_PRECOMPILE_HEADERS)
    # ccache caches a unit that uses a precompiled header only with these.
    set(quill_launcher env CCACHE_SLOPPINESS=pch_defines,time_macros ${QUILL_CCACHE})
  endif()
  set(CMAKE_C_COMPILER_LAUNCHER ${quill_launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${quill_launcher})
endif()

add_library(quill_build_options INTERFACE)
target_compile_options(quill_build_options INTERFACE -Wall -Wextra -Werror
  # g++ 12 reports false maybe-uninitialized errors on std::optional members
  # once the optimizer inlines them; the Debug and clang builds keep the check.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-maybe-uninitialized>
  # A unity source includes the target's files, and g++ then takes their
  # file-local types for a header's.
  $<$<AND:$<CXX_COMPILER_ID:GNU>,$<BOOL:$<TARGET_PROPERTY:UNITY_BUILD>>>:-Wno-subobject-linkage>)
if(QUILL_PRECOMPILE_HEADERS)
  # With a precompiled header, optimised g++ 12 builds report false bounds and
  # overlap errors in the standard library's inline code.
  target_compile_options(quill_build_options INTERFACE
    "$<$<AND:$<CXX_COMPILER_ID:GNU>,$<NOT:$<CONFIG:Debug>>>:-Wno-array-bounds;-Wno-stringop-overflow;-Wno-stringop-overread;-Wno-restrict>")
endif()
if(QUILL_SANITIZE)
  target_compile_options(quill_build_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(quill_build_options INTERFACE -fsanitize=address,undefined)
endif()
if(QUILL_THREAD_SANITIZE)
  target_compile_options(quill_build_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(quill_build_options INTERFACE -fsanitize=thread)
endif()
if(QUILL_BUILD_FUZZ)
  # Instrument everything for coverage; only the fuzz targets link the fuzzer's main.
  # Every sanitizer report stops the run, so the fuzzer records it as a crash.
  target_compile_options(quill_build_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(quill_build_options INTERFACE -fsanitize=address,undefined)
endif()

# quill_add_precompiled_headers(owner HEADER file [DEPS ...]): the target that
# compiles a header set once, with the project's flags and the definitions of
# DEPS (its headers' libraries).
function(quill_add_precompiled_headers owner)
  cmake_parse_arguments(ARG "" "HEADER" "DEPS" ${ARGN})
  add_library(${owner} OBJECT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/precompiled/header_owner.cc)
  target_link_libraries(${owner} PRIVATE ${ARG_DEPS} quill_build_options)
  target_precompile_headers(${owner} PRIVATE ${ARG_HEADER})
  # Without a timestamp in the .pch, ccache can cache the units that use it.
  target_compile_options(${owner} PRIVATE "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")
endfunction()

if(QUILL_PRECOMPILE_HEADERS)
  quill_add_precompiled_headers(quill_standard_headers
    HEADER ${CMAKE_CURRENT_LIST_DIR}/precompiled/standard_headers.h DEPS fmt::fmt)
  if(QUILL_BUILD_TESTS)
    quill_add_precompiled_headers(quill_test_headers
      HEADER ${CMAKE_CURRENT_LIST_DIR}/precompiled/test_headers.h DEPS fmt::fmt GTest::gmock)
  endif()
endif()

# quill_reuse_precompiled_headers(target set): target compiles with the header
# set's precompiled header (standard or test). A precompiled header serves only
# compiles with the flags it was made with: the header's libraries'
# definitions come along (fmt's, which every user may not link), and a
# position-independent target (Qt's users, -fPIC; marked
# QUILL_POSITION_INDEPENDENT) goes without.
function(quill_reuse_precompiled_headers target set)
  get_target_property(position_independent ${target} QUILL_POSITION_INDEPENDENT)
  if(NOT QUILL_PRECOMPILE_HEADERS OR position_independent)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM quill_${set}_headers)
  target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:fmt::fmt,INTERFACE_COMPILE_DEFINITIONS>)
endfunction()

# The helpers below take POSITION_INDEPENDENT for a target that Qt's users
# build: it is marked QUILL_POSITION_INDEPENDENT.

# quill_library(name SOURCES ... [INCLUDE_ROOT dir] [DEPS ...] [PRIVATE_DEPS ...]
#               [POSITION_INDEPENDENT])
# The include root (default: the folder above the calling one) is public, so
# headers are included as "area/file.h".
function(quill_library name)
  cmake_parse_arguments(ARG "POSITION_INDEPENDENT" "INCLUDE_ROOT" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_INCLUDE_ROOT)
    get_filename_component(ARG_INCLUDE_ROOT ${CMAKE_CURRENT_SOURCE_DIR} DIRECTORY)
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  # Eight files to a compile unit: the sanitizer builds must fit a 2-core
  # machine. A file whose file-local names clash with a neighbour's is
  # marked SKIP_UNITY_BUILD_INCLUSION in its folder.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  target_include_directories(${name} PUBLIC ${ARG_INCLUDE_ROOT})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS} quill_build_options)
  set_target_properties(${name} PROPERTIES QUILL_POSITION_INDEPENDENT ${ARG_POSITION_INDEPENDENT})
  quill_reuse_precompiled_headers(${name} standard)
endfunction()

# quill_program(name SOURCES ... [DEPS ...] [POSITION_INDEPENDENT])
function(quill_program name)
  cmake_parse_arguments(ARG "POSITION_INDEPENDENT" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quill_build_options)
  set_target_properties(${name} PROPERTIES QUILL_POSITION_INDEPENDENT ${ARG_POSITION_INDEPENDENT})
  quill_reuse_precompiled_headers(${name} standard)
endfunction()

# quill_test(name SOURCES ... [DEPS ...] [SHARDS n] [POSITION_INDEPENDENT]): a GoogleTest program that
# CTest runs as n shards (default 3), each a process running its share of the
# tests: one process per test would spend most of the run starting the large
# sanitizer programs. Shards are named <program>/<index>.
function(quill_test name)
  if(NOT QUILL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "POSITION_INDEPENDENT" "SHARDS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 3)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock_main quill_build_options)
  # Test files are compiled eight to a unit: the test headers dominate their
  # compile time, and the sanitizer builds must fit a 2-core machine. A file
  # whose file-local names clash with a neighbour's is marked
  # SKIP_UNITY_BUILD_INCLUSION in its folder.
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8
    QUILL_POSITION_INDEPENDENT ${ARG_POSITION_INDEPENDENT})
  quill_reuse_precompiled_headers(${name} test)
  math(EXPR last_shard "${ARG_SHARDS} - 1")
  foreach(shard RANGE ${last_shard})
    add_test(NAME ${name}/${shard} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name}/${shard} PROPERTIES ENVIRONMENT
      "QUILL_SOURCE_DIR=${CMAKE_SOURCE_DIR};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()

# quill_fuzz_target(name SOURCES ... [DEPS ...]): a libFuzzer program; its seed
# corpus is fuzz/corpus/<name>.
function(quill_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} quill_build_options)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  quill_reuse_precompiled_headers(${name} standard)
  set_property(GLOBAL APPEND PROPERTY QUILL_FUZZ_TARGETS ${name})
endfunction()

# quill_benchmark(name SOURCES ... [DEPS ...]). In a build with the tests,
# CTest runs it once as <name>_smoke, labelled bench-smoke: one iteration of
# each benchmark in a world of its smoke size (bench/world_size.h), of those
# that the target's QUILL_BENCH_SMOKE_FILTER (a --benchmark_filter, default
# all) selects. It judges no figure; it fails when the program crashes, a
# sanitizer reports or a benchmark reports an error.
function(quill_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark quill_build_options)
  quill_reuse_precompiled_headers(${name} standard)
  if(QUILL_BUILD_TESTS)
    add_test(NAME ${name}_smoke COMMAND ${name} --benchmark_min_time=0
             --benchmark_filter=$<TARGET_PROPERTY:${name},QUILL_BENCH_SMOKE_FILTER>)
    set_tests_properties(${name}_smoke PROPERTIES LABELS bench-smoke ENVIRONMENT QUILL_BENCH_SMOKE=1 TIMEOUT 300)
  endif()
endfunction()

# quill_driver_loader(target): a program that loads driver images. Their
# kernel and platform calls bind to the program's own copies, so it carries
# every object of those libraries and exports its symbols.
function(quill_driver_loader target)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  target_link_libraries(${target} PRIVATE dl)
  target_link_options(${target} PRIVATE "LINKER:--whole-archive"
    $<TARGET_FILE:quill_kernel_wfp> $<TARGET_FILE:quill_kernel> $<TARGET_FILE:quill_filtering_engine>
    $<TARGET_FILE:quill_platform> "LINKER:--no-whole-archive")
endfunction()
