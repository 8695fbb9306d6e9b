#!/usr/bin/env bash
# zv_library_variant on a small project of three libraries: root links a
# (PUBLIC), a links b (PRIVATE), and a has a private definition and an
# include folder of its own.
#   the copies keep every property    -> the project's own checks pass at
#                                        configure and the program builds
#   a link the copy cannot rename     -> the configure fails, naming it
#   library_variant.sh <source dir> <C++ compiler>
set -euo pipefail
source="$(cd "$1" && pwd -P)" compiler="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "library_variant: $*" >&2
  exit 1
}

project="$work/project"
mkdir -p "$project/a/private" "$project/b" "$project/root"
cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(variant LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
include($source/cmake/ZvBuild.cmake)
add_subdirectory(b)
add_subdirectory(a)
add_subdirectory(root)
zv_library_variant(zv_root _v COMPILE_OPTIONS -DZV_VARIANT=1)
# What the copies must have kept.
if(HIDE_LINK)
  return()
endif()
get_target_property(a_defs zv_a_v COMPILE_DEFINITIONS)
if(NOT a_defs STREQUAL "A_PRIVATE=7")
  message(FATAL_ERROR "check: a's private definition is lost: \${a_defs}")
endif()
get_target_property(a_users zv_a_v INTERFACE_LINK_LIBRARIES)
if(NOT a_users STREQUAL "\$<LINK_ONLY:zv_b_v>")
  message(FATAL_ERROR "check: a's private link became \${a_users}")
endif()
get_target_property(root_links zv_root_v LINK_LIBRARIES)
if(NOT root_links STREQUAL "zv_a_v")
  message(FATAL_ERROR "check: root links \${root_links}")
endif()
add_executable(program main.cpp)
target_link_libraries(program PRIVATE zv_root_v)
CMAKE
cat >"$project/b/CMakeLists.txt" <<'CMAKE'
zv_add_library(zv_b SOURCES B.cpp)
CMAKE
printf 'int B();\n' >"$project/b/B.h"
printf '#include "b/B.h"\nint B() { return ZV_VARIANT; }\n' >"$project/b/B.cpp"
cat >"$project/a/CMakeLists.txt" <<'CMAKE'
zv_add_library(zv_a SOURCES A.cpp DEPS zv_b)
target_compile_definitions(zv_a PRIVATE A_PRIVATE=7)
target_include_directories(zv_a PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/private)
CMAKE
printf 'int A();\n' >"$project/a/A.h"
printf 'inline int Hidden() { return A_PRIVATE; }\n' >"$project/a/private/Hidden.h"
printf '#include "a/A.h"\n#include "b/B.h"\n#include "Hidden.h"\nint A() { return B() + Hidden(); }\n' >"$project/a/A.cpp"
cat >"$project/root/CMakeLists.txt" <<'CMAKE'
if(HIDE_LINK)
  zv_add_library(zv_root SOURCES Root.cpp PUBLIC_DEPS $<$<BOOL:1>:zv_a>)
else()
  zv_add_library(zv_root SOURCES Root.cpp PUBLIC_DEPS zv_a)
endif()
CMAKE
printf 'int Root();\n' >"$project/root/Root.h"
printf '#include "root/Root.h"\n#include "a/A.h"\nint Root() { return A() + ZV_VARIANT; }\n' >"$project/root/Root.cpp"
printf '#include "root/Root.h"\nint main() { return Root() == 9 ? 0 : 1; }\n' >"$project/main.cpp"

cmake -S "$project" -B "$work/build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "the configure failed"; }
ninja -C "$work/build" program >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "the build failed"; }
"$work/build/program" || fail "the program built from the copies gave the wrong value"

if cmake -S "$project" -B "$work/hidden" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" -DHIDE_LINK=ON \
  >"$work/hidden.log" 2>&1; then
  fail "a copy that still reaches an original was accepted"
fi
grep -q "zv_root_v still links" "$work/hidden.log" || { cat "$work/hidden.log" >&2; fail "the refusal does not name the link"; }
echo "library_variant: the copies keep every property, and a copy that reaches an original is refused"
