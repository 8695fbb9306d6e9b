#!/usr/bin/env bash
# Builds the settings-file and name=value-line fuzzers with clang and runs
# each for the given number of seconds (default 120), keeping their corpora
# in build/fuzz-corpus/ so a later run starts where this one stopped.
#   fuzz/av_com/comHelper/run_fuzzers.sh [seconds]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../fuzz_common.sh"
seconds="${1:-120}"
zv_fuzz_build comHelper_ini_fuzz comHelper_paramlist_fuzz
for name in ini paramlist; do
  zv_fuzz_run "fuzz/av_com/comHelper/comHelper_${name}_fuzz" "$name" "$seconds"
done
