#!/usr/bin/env bash
# The static checks, in two steps, failing on any finding:
#  1. clang builds the product (libraries and programs, no tests) with its
#     thread-safety analysis as errors (-Wthread-safety
#     -Werror=thread-safety): every field that names its lock
#     (ZV_GUARDED_BY) is checked against the locks held where it is used.
#     The build lives in build/clang-tsa (ZV_BUILD_DIR chooses another) and
#     is configured there if it is missing.
#  2. clang-tidy with the checks of .clang-tidy over every source file of
#     that build in the product's folders, using its compile_commands.json.
# Arguments are regular expressions that limit step 2 to matching files,
# e.g. scripts/lint.sh av_com/net/.  ZV_LINT_JOBS sets how many compiles and
# files run at once (default 3, the share of a build on a shared machine).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

build="${ZV_BUILD_DIR:-$top/build/clang-tsa}"
jobs="${ZV_LINT_JOBS:-3}"
command -v clang++ >/dev/null || { echo "lint: clang++ not found (scripts/setup.sh --tests installs clang)" >&2; exit 2; }
command -v run-clang-tidy >/dev/null || { echo "lint: run-clang-tidy not found (scripts/setup.sh --tests installs clang-tidy)" >&2; exit 2; }

if [ ! -f "$build/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # No optimisation and no debug information: only the compiler's analysis
  # is wanted.  Only the analysis fails the build: clang's other warnings
  # differ from GCC's, which the test build holds to -Werror.
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= \
    -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF -DZV_WERROR=OFF \
    -DCMAKE_CXX_FLAGS="-Wthread-safety -Werror=thread-safety" "${launcher[@]}" >/dev/null
fi
echo "lint: thread-safety build in $build"
if ! ninja -C "$build" -j "$jobs" >/tmp/zv-lint-build.$$ 2>&1; then
  grep -B2 -A6 'error' /tmp/zv-lint-build.$$ | head -200
  rm -f /tmp/zv-lint-build.$$
  echo "lint: the thread-safety build failed" >&2
  exit 1
fi
rm -f /tmp/zv-lint-build.$$

# The product's own folders: tests move from objects on purpose to check
# what is left, and the build folder's generated files are not ours.
filter=("$top/(av_com|sdk|app|server|tools)/.*\.(cpp|cc|c)$")
[ $# -gt 0 ] && filter=("$@")

echo "lint: clang-tidy"
run-clang-tidy -quiet -p "$build" -j "$jobs" \
  "${filter[@]}" 2>&1 | grep -v '^[0-9]* warnings\? generated\.$\|^Suppressed [0-9]* warnings\|^Use -header-filter\|^Enabled checks:\|^clang-tidy-[0-9]* ' > /tmp/zv-lint.$$ || true
status=0
if grep -q 'warning:\|error:' /tmp/zv-lint.$$; then
  cat /tmp/zv-lint.$$
  status=1
else
  echo "lint: no findings"
fi
rm -f /tmp/zv-lint.$$
exit "$status"
