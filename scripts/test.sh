#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.  ZV_SANITIZER=thread
# builds with ThreadSanitizer instead (scripts/tsan.sh does that into a
# folder of its own).  Tests run inside a
# network namespace that has only loopback (with the multicast route), so
# nothing a test sends can leave the machine.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

"$top/scripts/setup.sh" --tests

build="${ZV_BUILD_DIR:-$top/build/asan}"
jobs="$(nproc)"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

case "${ZV_SANITIZER:-address}" in
  address) sanitizer=(-DZV_SANITIZE=ON -DZV_TSAN=OFF) ;;
  thread) sanitizer=(-DZV_SANITIZE=OFF -DZV_TSAN=ON) ;;
  *) echo "test: ZV_SANITIZER is address or thread, not ${ZV_SANITIZER}" >&2; exit 2 ;;
esac

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${sanitizer[@]}" -DZV_BUILD_TESTS=ON "${launcher[@]}"
cmake --build "$build" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# A report fails the test that caused it; second_deadlock_stack names both
# sides of a lock-order report.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

unshare_args=(-n)
[ "$(id -u)" -eq 0 ] || unshare_args=(-r -n)
exec unshare "${unshare_args[@]}" -- bash -c '
  set -e
  ip link set lo up
  ip route add 224.0.0.0/4 dev lo
  # One private desktop for the whole run (temporary HOME, one Xvfb, one
  # session bus with an unlocked keyring) for the window and keyring tests.
  exec "$3" ctest --test-dir "$1" --output-on-failure -j "$2" "${@:4}"
' bash "$build" "$jobs" "$top/scripts/desktop-session.sh" "$@"
