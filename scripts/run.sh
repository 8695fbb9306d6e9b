#!/usr/bin/env bash
# Installs what is needed, builds the whole project (optimised, no
# sanitizers) and runs the client's main job.
#
# With a display ($DISPLAY or $WAYLAND_DISPLAY): the local meeting, web API
# and file servers on the desktop fixture (server/fixtures/desktop.ini, on
# 127.0.0.1, master port 11010) and the desktop client zvmeeting, which logs
# in at once as bob of the company "demo".  The client runs with settings,
# caches and a keyring of its own (a private D-Bus session with a throwaway
# unlocked gnome-keyring), so the user's own settings and keyring are never
# touched.  Ctrl-C or quitting the client stops everything and removes the
# temporary folders.
#
# Without a display: the command-line demo zvdemo on the demo fixture.
#
# The client reads its keys and web API addresses from ZVSDKConfig.dat in
# its program folder and has no switch to name another, so for the run the
# file is written beside the program (build/release/app/ZVSDKConfig.dat,
# 0600) and removed again at the end.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "${1:-}" = "--inside-session" ]; then
  # Second stage, inside dbus-run-session: a keyring daemon of our own
  # joins this bus; its keyring and control socket live in the run's
  # temporary folder ($ZV_RUN_KEYRING), never the user's.  It ends with
  # the bus.
  shift
  head -c 24 /dev/urandom | base64 | tr -d '\n' |
    HOME="$ZV_RUN_KEYRING" XDG_DATA_HOME="$ZV_RUN_KEYRING/data" XDG_RUNTIME_DIR="$ZV_RUN_KEYRING/run" \
      gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
  # Bob's company login remembered with automatic login, the password in
  # this session's keyring, as the login window itself would store it.
  "$ZV_RUN_DRIVER" --remember company demo bob "$ZV_RUN_BOB_PASSWORD" >/dev/null
  unset ZV_RUN_BOB_PASSWORD
  exec "$@"
fi

cd "$top"
"$top/scripts/setup.sh"

build="${ZV_BUILD_DIR:-$top/build/release}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF "${launcher[@]}"
cmake --build "$build" -j "$(nproc)"

work="$(mktemp -d)"
program_config=""
# shellcheck source=scripts/local-servers.sh
. "$top/scripts/local-servers.sh"
cleanup() {
  zv_stop_servers
  if [ -n "$program_config" ]; then
    rm -f "$program_config"
    # One that was there before the run comes back.
    [ ! -e "$work/ZVSDKConfig.dat.before" ] || mv "$work/ZVSDKConfig.dat.before" "$program_config"
  fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the command-line demo zvdemo instead of the desktop client"
  # The local meeting service with its demo fixture on loopback, and the
  # command-line client logged in to it, until Ctrl-C.
  zv_start_server zvmeeting-server '^zvmeeting-server: master [0-9.]*:\([0-9]*\) .*' \
    "$build/server/zvmeeting-server" --fixture "$top/server/fixtures/demo.ini"
  port="$zv_found"
  # Ctrl-C reaches the demo (it leaves the room) and the service alike.
  status=0
  # The demo fixture's password of bob (test data of the fixture, as in
  # server/fixtures/demo.ini); zvdemo has none built in.
  ZVDEMO_PASSWORD="${ZVDEMO_PASSWORD:-bob123}" \
    "$build/tools/zvdemo/zvdemo" --port "$port" --config "$top/tools/zvdemo/ZVSDKConfig.dat" "$@" || status=$?
  exit "$status"
fi

fixture="$top/server/fixtures/desktop.ini"
for program in server/zvmeeting-server server/webapi/zvwebapi-server server/fileserver/zvfile-server app/zvmeeting \
  tools/zvappdriver/zvappdriver; do
  if [ ! -x "$build/$program" ]; then
    echo "run.sh: $build/$program was not built" >&2
    exit 1
  fi
done

zv_start_desktop_servers "$fixture" 127.0.0.1
config="$work/ZVSDKConfig.dat"
zv_write_client_config "$config" "$fixture" 127.0.0.1

# Settings, caches and the keyring of this run only.  The SDK reads the
# masters from the copy in the settings folder and the keys and web API
# addresses from the one in the program folder.
mkdir -m 0700 "$work/config" "$work/cache" "$work/keyring" "$work/keyring/data" "$work/keyring/run"
mkdir -m 0700 "$work/config/zvmeeting"
install -m 0600 "$config" "$work/config/zvmeeting/ZVSDKConfig.dat"
program_config="$build/app/ZVSDKConfig.dat"
[ ! -e "$program_config" ] || cp -p "$program_config" "$work/ZVSDKConfig.dat.before"
install -m 0600 "$config" "$program_config"

export XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export ZV_RUN_KEYRING="$work/keyring" ZV_RUN_DRIVER="$build/tools/zvappdriver/zvappdriver"
# The fixture's password of bob (demo data of server/fixtures/desktop.ini);
# the client has none built in.  It goes to the run's keyring only.
ZV_RUN_BOB_PASSWORD="$(zv_ini_value User2 Password "$fixture")"
export ZV_RUN_BOB_PASSWORD

echo "run.sh: zvmeeting logs in as bob (company demo) on the local servers; quit it or press Ctrl-C to stop"
status=0
dbus-run-session -- "$top/scripts/run.sh" --inside-session "$build/app/zvmeeting" "$@" || status=$?
exit "$status"
