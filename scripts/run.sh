#!/usr/bin/env bash
# Installs what is needed, builds the whole project (optimised, no
# sanitizers) and runs the client's main job.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"

"$top/scripts/setup.sh"

build="${ZV_BUILD_DIR:-$top/build/release}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF "${launcher[@]}"
cmake --build "$build" -j "$(nproc)"

# Until the desktop client exists, the main job is the newest demo: the
# local meeting service with its demo fixture on loopback, and the
# command-line client logged in to it, until Ctrl-C.
work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$build/server/zvmeeting-server" --fixture "$top/server/fixtures/demo.ini" >"$work/server.out" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/^zvmeeting-server: master [0-9.]*:\([0-9]*\) .*/\1/p' "$work/server.out")"
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "run.sh: the local meeting service did not start:" >&2
  cat "$work/server.out" >&2
  exit 1
fi

# Ctrl-C reaches the demo (it leaves the room) and the service alike.
status=0
# The demo fixture's password of bob (test data of the fixture, as in
# server/fixtures/demo.ini); zvdemo has none built in.
ZVDEMO_PASSWORD="${ZVDEMO_PASSWORD:-bob123}" \
  "$build/tools/zvdemo/zvdemo" --port "$port" --config "$top/tools/zvdemo/ZVSDKConfig.dat" "$@" || status=$?
exit "$status"
