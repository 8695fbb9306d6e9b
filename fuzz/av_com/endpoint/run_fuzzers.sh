#!/usr/bin/env bash
# Builds the peer endpoint's envelope, peer call and call-text fuzzers with
# clang and runs each for the given number of seconds (default 120), each
# starting from its seeds folder.  The peer call fuzzer sends over loopback:
# run this inside a network namespace.
#   fuzz/av_com/endpoint/run_fuzzers.sh [seconds]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../fuzz_common.sh"
seconds="${1:-120}"
zv_fuzz_build endpoint_json_msg_fuzz endpoint_peer_call_fuzz endpoint_call_texts_fuzz
for pair in json_msg:json_envelope peer_call:peer_call call_texts:call_texts; do
  name="${pair%%:*}" seeds="${pair#*:}"
  # The seeds join the kept corpus (libFuzzer writes into its first folder).
  mkdir -p "$top/build/fuzz-corpus/endpoint_$name"
  cp -n "$here/seeds/$seeds/"* "$top/build/fuzz-corpus/endpoint_$name/"
  zv_fuzz_run "fuzz/av_com/endpoint/endpoint_${name}_fuzz" "endpoint_$name" "$seconds" -max_len=70000
done
