#!/usr/bin/env bash
# The static checks, in two steps, failing on any finding:
#  1. clang's thread-safety analysis over the product (scripts/tsa.sh, which
#     .ci/run also runs): every field that names its lock (ZV_GUARDED_BY) is
#     checked against the locks held where it is used.  It configures the
#     tree in build/clang-tsa (ZV_BUILD_DIR chooses another) if it is
#     missing.
#  2. clang-tidy with the checks of .clang-tidy over every source file of
#     that tree in the product's folders, using its compile_commands.json.
# Arguments are regular expressions that limit step 2 to matching files,
# e.g. scripts/lint.sh av_com/net/.  ZV_LINT_JOBS sets how many files run
# at once (default 3, the share of a build on a shared machine).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

build="${ZV_BUILD_DIR:-$top/build/clang-tsa}"
jobs="${ZV_LINT_JOBS:-3}"
command -v run-clang-tidy >/dev/null || { echo "lint: run-clang-tidy not found (scripts/setup.sh --tests installs clang-tidy)" >&2; exit 2; }

"$top/scripts/tsa.sh"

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
