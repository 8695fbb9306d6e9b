#!/usr/bin/env bash
# Builds the reassembly and TCP reader fuzzers with clang and runs each for
# the given number of seconds (default 120), keeping their corpora in
# build/fuzz-corpus/ so a later run starts where this one stopped.
#   fuzz/av_com/net/run_fuzzers.sh [seconds]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../fuzz_common.sh"
seconds="${1:-120}"
zv_fuzz_build net_reassembly_fuzz net_tcp_reader_fuzz
for name in reassembly tcp_reader; do
  zv_fuzz_run "fuzz/av_com/net/net_${name}_fuzz" "net_$name" "$seconds" -max_len=70000
done
