#!/usr/bin/env bash
# Builds the reassembly and TCP reader fuzzers with clang and runs each for
# the given number of seconds (default 120), keeping their corpora in
# build/fuzz-corpus/ so a later run starts where this one stopped.
#   fuzz/net/run_fuzzers.sh [seconds]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
seconds="${1:-120}"
build="$top/build/fuzz"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZV_BUILD_FUZZ=ON -DZV_BUILD_TESTS=OFF "${launcher[@]}"
cmake --build "$build" --target net_reassembly_fuzz net_tcp_reader_fuzz
for name in reassembly tcp_reader; do
  corpus="$top/build/fuzz-corpus/net_$name"
  mkdir -p "$corpus"
  (cd "$build" && "./fuzz/net/net_${name}_fuzz" -max_total_time="$seconds" -max_len=70000 "$corpus")
done
