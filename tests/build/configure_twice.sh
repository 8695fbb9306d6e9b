#!/usr/bin/env bash
# A second configure of an unchanged tree builds nothing.  A small project
# uses the build's helpers as the real folders do (a library whose headers
# get links in its include root, and a header generated into that root as
# av_com/comHelper generates ZVVersion.h); it is configured and built, then:
#   configured again unchanged        -> ninja has no work, the generated
#                                        header keeps its time stamp
#   a header added                    -> its link appears, still no work
#   a header removed                  -> its link goes
#   the generated header's text changed -> the sources including it build
#   configure_twice.sh <source dir> <C++ compiler>
set -euo pipefail
source="$(cd "$1" && pwd -P)" compiler="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "configure_twice: $*" >&2
  exit 1
}

project="$work/project" build="$work/build"
mkdir -p "$project/lib"
cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(twice VERSION 1.0.0 LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
include($source/cmake/ZvBuild.cmake)
add_subdirectory(lib)
add_executable(twice main.cpp)
target_link_libraries(twice PRIVATE zv_twice)
CMAKE
cat >"$project/lib/CMakeLists.txt" <<'CMAKE'
zv_add_library(zv_twice SOURCES Twice.cpp)
configure_file(Version.h.in ${PROJECT_BINARY_DIR}/zvinc/zv_twice/lib/Version.h @ONLY)
CMAKE
printf 'inline constexpr char kVersion[] = "@PROJECT_VERSION@";\n' >"$project/lib/Version.h.in"
printf 'int Twice(int);\n' >"$project/lib/Twice.h"
printf '#include "lib/Twice.h"\n#include "lib/Version.h"\nint Twice(int n) { return 2 * n + sizeof kVersion; }\n' \
  >"$project/lib/Twice.cpp"
printf '#include "lib/Twice.h"\n#include "lib/Version.h"\nint main() { return Twice(0) == 0; }\n' >"$project/main.cpp"

configure() { cmake -S "$project" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; fail "configure failed"; }; }
# The compile and link steps a build runs.  A real build, not a dry run: the
# check of the folders globbed with CONFIGURE_DEPENDS runs at every build,
# and a dry run, which cannot know that it finds nothing new, stops at the
# re-run of CMake it would start.
work_left() {
  ninja -C "$build" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "a build failed"; }
  grep -E 'Building|Linking' "$work/build.log" || true
}
version="$build/zvinc/zv_twice/lib/Version.h"

configure
ninja -C "$build" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "the first build failed"; }
[ -f "$version" ] || fail "the generated header is missing"
stamp="$(stat -c %Y.%y "$version")"
sleep 1.1  # a rewrite would show in the time stamp

configure
left="$(work_left)"
[ -z "$left" ] || fail "a second configure left work: $left"
[ "$(stat -c %Y.%y "$version")" = "$stamp" ] || fail "the second configure rewrote the generated header"

printf 'int Extra();\n' >"$project/lib/Extra.h"
configure
[ -L "$build/zvinc/zv_twice/lib/Extra.h" ] || fail "an added header got no link"
left="$(work_left)"
[ -z "$left" ] || fail "an added header that nothing includes left work: $left"

rm "$project/lib/Extra.h"
configure
[ ! -e "$build/zvinc/zv_twice/lib/Extra.h" ] && [ ! -L "$build/zvinc/zv_twice/lib/Extra.h" ] ||
  fail "a removed header's link stayed"
[ -f "$version" ] || fail "the generated header went with the removed header's link"

sed -i 's/VERSION 1.0.0/VERSION 1.0.1/' "$project/CMakeLists.txt"
configure
left="$(work_left)"
case "$left" in *Twice.cpp.o*main.cpp.o* | *main.cpp.o*Twice.cpp.o*) ;; *) fail "a changed generated header built: $left" ;; esac
echo "configure_twice: a second configure builds nothing"
