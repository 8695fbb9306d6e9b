#!/usr/bin/env bash
# Checks that every C++ file git tracks is laid out as .clang-format says;
# lists the files that are not and fails.  With --apply it rewrites them
# in place instead.  Further arguments limit the run to those files.
#   scripts/format.sh [--check]  check the whole tree (.ci/run does)
#   scripts/format.sh --apply    rewrite the whole tree
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

apply=0
case "${1:-}" in
  --apply)
    apply=1
    shift
    ;;
  --check) shift ;;
esac

clang_format="${CLANG_FORMAT:-clang-format}"
command -v "$clang_format" >/dev/null || { echo "format: $clang_format not found (scripts/setup.sh --tests installs it)" >&2; exit 2; }

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- '*.cpp' '*.cc' '*.c' '*.h' '*.hpp')
fi
[ ${#files[@]} -gt 0 ] || exit 0

if [ "$apply" -eq 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 "$clang_format" -i --style=file
  exit 0
fi

# Each file on its own, so the list names exactly the files that differ.
bad="$(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -I{} sh -c \
  '"$0" --style=file --dry-run --Werror "$1" >/dev/null 2>&1 || echo "$1"' "$clang_format" {} | sort)"
if [ -n "$bad" ]; then
  echo "format: these files differ from .clang-format (scripts/format.sh --apply rewrites them):"
  echo "$bad" | sed 's/^/  /'
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format says"
