#!/usr/bin/env bash
# Builds the web login and department tree fuzzers with clang and runs each
# for the given number of seconds (default 120), each starting from its
# seeds folder.
#   fuzz/app/run_fuzzers.sh [seconds]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../fuzz_common.sh"
seconds="${1:-120}"
zv_fuzz_build app_weblogin_fuzz app_dept_tree_fuzz app_settings_files_fuzz
for name in weblogin dept_tree settings_files; do
  # The seeds join the kept corpus (libFuzzer writes into its first folder).
  mkdir -p "$top/build/fuzz-corpus/app_$name"
  cp -n "$here/seeds/$name/"* "$top/build/fuzz-corpus/app_$name/"
  zv_fuzz_run "fuzz/app/app_${name}_fuzz" "app_$name" "$seconds" -max_len=70000
done
