#!/usr/bin/env bash
# Builds everything with ThreadSanitizer into its own folder (build/tsan, or
# ZV_BUILD_DIR) and runs every test there in the loopback-only network
# namespace, exactly as scripts/test.sh does for the ASan build.  Arguments
# go to ctest, e.g. scripts/tsan.sh -R Protocol.  CI does not run it: the
# instrumented suite takes several times as long.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Only third-party libraries are suppressed (see the file); a report from
# our own code fails the test that caused it.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$top/tests/support/tsan-thirdparty.supp:print_suppressions=0}"
ZV_SANITIZER=thread ZV_BUILD_DIR="${ZV_BUILD_DIR:-$top/build/tsan}" exec "$top/scripts/test.sh" "$@"
