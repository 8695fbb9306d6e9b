# Sourced by the folders' run_fuzzers.sh: the clang build of the fuzz
# targets in build/fuzz, and runs that keep each target's corpus in
# build/fuzz-corpus/ so a later run starts where this one stopped.
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$top/build/fuzz"

# zv_fuzz_build TARGET...: configures the fuzz build and builds the targets.
zv_fuzz_build() {
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZV_BUILD_FUZZ=ON -DZV_BUILD_TESTS=OFF "${launcher[@]}"
  cmake --build "$build" --target "$@"
}

# zv_fuzz_run PROGRAM CORPUS SECONDS [OPTION...]: runs the fuzzer at PROGRAM
# (relative to the build folder) for SECONDS on the corpus of that name.
zv_fuzz_run() {
  local program="$1" corpus="$top/build/fuzz-corpus/$2" seconds="$3"
  shift 3
  mkdir -p "$corpus"
  (cd "$build" && "./$program" -max_total_time="$seconds" "$@" "$corpus")
}
