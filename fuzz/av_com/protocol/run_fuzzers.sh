#!/usr/bin/env bash
# Builds the session dispatch and JSON envelope fuzzers with clang and runs
# each for the given number of seconds (default 120); the envelope fuzzer
# starts from the seed envelopes in seeds/json_envelope.  The dispatch
# fuzzer answers over loopback: run this inside a network namespace.
#   fuzz/av_com/protocol/run_fuzzers.sh [seconds]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/../../fuzz_common.sh"
seconds="${1:-120}"
zv_fuzz_build protocol_session_dispatch_fuzz protocol_json_fuzzer
json="$(cd "$build" && find fuzz -name protocol_json_fuzzer -type f | head -n 1)"
# The seeds join the kept corpus (libFuzzer writes into its first folder).
mkdir -p "$top/build/fuzz-corpus/protocol_json"
cp -n "$here/seeds/json_envelope/"* "$top/build/fuzz-corpus/protocol_json/"
zv_fuzz_run "$json" protocol_json "$seconds" -max_len=70000
zv_fuzz_run fuzz/av_com/protocol/protocol_session_dispatch_fuzz protocol_session_dispatch "$seconds" -max_len=70000
