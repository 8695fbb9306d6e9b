#!/usr/bin/env bash
# Builds the local file server's request fuzzer with clang and runs it for
# the given number of seconds (default 120), keeping its corpus in
# build/fuzz-corpus/ so a later run starts where this one stopped.
#   fuzz/server/run_fuzzers.sh [seconds]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-120}"
build="$top/build/fuzz"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZV_BUILD_FUZZ=ON -DZV_BUILD_TESTS=OFF "${launcher[@]}"
cmake --build "$build" --target fileserver_request_fuzz
corpus="$top/build/fuzz-corpus/fileserver_request"
mkdir -p "$corpus"
(cd "$build" && ./fuzz/server/fileserver_request_fuzz -max_total_time="$seconds" -max_len=20000 "$corpus")
