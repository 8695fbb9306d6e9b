#!/usr/bin/env bash
# Builds every libFuzzer harness with clang (build/fuzz, 3 jobs) and runs
# each for SECONDS (default 60), one after another, each on its corpus in
# build/fuzz-corpus/<harness>/ (kept, so a later run starts where this one
# stopped) and its seeds in fuzz/<folder>/seeds/<subject>/ when there are
# any.  Harnesses that talk to the local servers use loopback only: as root
# the whole run goes into a network namespace of its own.  A harness that
# finds a fault leaves its crash-* file in build/fuzz-artifacts/ and the
# run ends failed, after the others have run.
#   fuzz/run_all.sh [SECONDS] [HARNESS-NAME-PATTERN]
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
pattern="${2:-}"

if [ "$(id -u)" = 0 ] && [ -z "${ZV_FUZZ_IN_NAMESPACE:-}" ]; then
  exec env ZV_FUZZ_IN_NAMESPACE=1 unshare -n -- bash -c 'ip link set lo up; exec "$0" "$@"' "$0" "$@"
fi

source "$top/fuzz/fuzz_common.sh"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZV_BUILD_FUZZ=ON -DZV_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j3

artifacts="$top/build/fuzz-artifacts"
mkdir -p "$artifacts"
failed=()
while IFS= read -r program; do
  name="$(basename "$program")"
  [ -n "$pattern" ] && [[ "$name" != *$pattern* ]] && continue
  folder="$(dirname "${program#"$build"/}")"
  subject="${name#*_}"
  subject="${subject%_fuzz}"
  corpus="$top/build/fuzz-corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  for candidate in "$top/$folder/seeds/$subject" "$top/$folder/seeds/${subject#*_}"; do
    [ -d "$candidate" ] && seeds=("$candidate") && break
  done
  echo "== $name: $seconds s"
  if ! (cd "$build" && "$program" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts/$name-" "$corpus" "${seeds[@]}" >"$artifacts/$name.log" 2>&1); then
    echo "   FAILED (see $artifacts/$name.log)"
    failed+=("$name")
  else
    grep -E "^stat::number_of_executed_units" "$artifacts/$name.log" | sed 's/^/   /' || true
  fi
done < <(find "$build/fuzz" -type f -name '*_fuzz' -perm -u+x | sort)

if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}"
  exit 1
fi
echo "every harness ran $seconds s without a finding"
