#!/usr/bin/env bash
# Builds the session dispatch fuzzer with clang and runs it for the given
# number of seconds (default 120).  It answers over loopback: run this
# inside a network namespace.
#   fuzz/av_com/protocol/run_fuzzers.sh [seconds]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../fuzz_common.sh"
seconds="${1:-120}"
zv_fuzz_build protocol_session_dispatch_fuzz
zv_fuzz_run fuzz/av_com/protocol/protocol_session_dispatch_fuzz protocol_session_dispatch "$seconds" -max_len=70000
