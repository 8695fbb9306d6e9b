#!/usr/bin/env bash
# Builds the local servers' request fuzzers with clang and runs it for
# the given number of seconds (default 120), keeping its corpus in
# build/fuzz-corpus/ so a later run starts where this one stopped.
#   fuzz/server/run_fuzzers.sh [seconds]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../fuzz_common.sh"
seconds="${1:-120}"
zv_fuzz_build server_fileserver_request_fuzz
zv_fuzz_run fuzz/server/server_fileserver_request_fuzz fileserver_request "$seconds" -max_len=20000
zv_fuzz_build server_webapi_request_fuzz
zv_fuzz_run fuzz/server/server_webapi_request_fuzz webapi_request "$seconds" -max_len=8192
zv_fuzz_build server_meeting_board_fuzz
zv_fuzz_run fuzz/server/server_meeting_board_fuzz meeting_board "$seconds" -max_len=70000
