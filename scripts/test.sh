#!/usr/bin/env bash
# Installs what is needed, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer (warnings are errors in our own targets; the
# benchmarks are compiled, not run; each fuzz harness runs over its seeds as
# a test), and runs every test.  The application is built once more as an IP
# build in a second folder beside the first (its library, program and
# window tests only, mostly from ccache) and its IP-mode tests run there.  ZV_SANITIZER=thread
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
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  # Paths relative to the source folder and no working folder in the hash,
  # so the IP build's compiles of the libraries hit the test build's.
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$top}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
fi

case "${ZV_SANITIZER:-address}" in
  address) sanitizer=(-DZV_SANITIZE=ON -DZV_TSAN=OFF) ;;
  thread) sanitizer=(-DZV_SANITIZE=OFF -DZV_TSAN=ON) ;;
  *) echo "test: ZV_SANITIZER is address or thread, not ${ZV_SANITIZER}" >&2; exit 2 ;;
esac

configure=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_COMPACT_DEBUG_INFO=ON "${sanitizer[@]}"
  -DZV_BUILD_TESTS=ON -DZV_BUILD_BENCH=ON -DZV_WERROR=ON "${launcher[@]}")
cmake -S "$top" -B "$build" "${configure[@]}" -DZV_IP_BUILD=OFF
cmake --build "$build" -j "$jobs"
# The IP build sits at the same depth as the test build, so the compile
# commands of the libraries are the same relative to the build folder.
ip_build="${build}-ip"
ip_targets=(zvmeeting app_test app_login_test app_main_gui_test)
cmake -S "$top" -B "$ip_build" "${configure[@]}" -DZV_IP_BUILD=ON
cmake --build "$ip_build" -j "$jobs" --target "${ip_targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
# A report fails the test that caused it; second_deadlock_stack names both
# sides of a lock-order report.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

unshare_args=(-n)
[ "$(id -u)" -eq 0 ] || unshare_args=(-r -n)
# run_tests BUILD_DIR CTEST_ARGS...: ctest of that folder inside a network
# namespace that has only loopback (with the multicast route), on one
# private desktop (temporary HOME, one Xvfb, one session bus with an
# unlocked keyring) for the window and keyring tests.
run_tests() {
  unshare "${unshare_args[@]}" -- bash -c '
    set -e
    ip link set lo up
    ip route add 224.0.0.0/4 dev lo
    exec "$3" ctest --test-dir "$1" --output-on-failure -j "$2" "${@:4}"
  ' bash "$1" "$jobs" "$top/scripts/desktop-session.sh" "${@:2}"
}

status=0
run_tests "$build" "$@" || status=$?
# In the IP build: the compiled-in settings and the windows' IP-mode tests.
run_tests "$ip_build" -R '^(BuildConfig\.IsThereIP|app_login_test\.ip|app_main_gui_test\.ip)$' --no-tests=error ||
  status=$?
exit "$status"
