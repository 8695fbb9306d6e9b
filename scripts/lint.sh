#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over every source file of
# the project that the build compiles, using the build's
# compile_commands.json (build/asan by default, configured here if it is
# missing; ZV_BUILD_DIR chooses another).  Fails on any finding.
# Arguments are regular expressions that limit the run to matching files,
# e.g. scripts/lint.sh av_com/net/.  ZV_LINT_JOBS sets how many files are
# checked at once (default: one per core).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

build="${ZV_BUILD_DIR:-$top/build/asan}"
command -v run-clang-tidy >/dev/null || { echo "lint: run-clang-tidy not found (scripts/setup.sh --tests installs clang-tidy)" >&2; exit 2; }

if [ ! -f "$build/compile_commands.json" ]; then
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZV_SANITIZE=ON -DZV_BUILD_TESTS=ON >/dev/null
fi

# The product's own folders: tests move from objects on purpose to check
# what is left, and the build folder's generated files are not ours.
filter=("$top/(av_com|sdk|app|server|tools)/.*\.(cpp|cc|c)$")
[ $# -gt 0 ] && filter=("$@")

# The commands come from GCC: clang does not know a few of its warning
# options, which is not a finding.
run-clang-tidy -quiet -p "$build" -j "${ZV_LINT_JOBS:-$(nproc)}" \
  -extra-arg=-Wno-unknown-warning-option \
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
