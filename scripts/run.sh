#!/usr/bin/env bash
# Installs what is needed, builds the whole project (optimised, no
# sanitizers) and runs the client's main job.
#
# With a display ($DISPLAY or $WAYLAND_DISPLAY): the local meeting, web API
# and file servers on the desktop fixture (server/fixtures/desktop.ini) and
# the desktop client zvmeeting, which logs in at once as bob of the company
# "demo".  The client reaches its master at port 11010 (its login names no
# other), so the servers go to a loopback address whose port 11010 is free
# (127.0.0.1 when it is, else another 127.0.0.N; ZV_RUN_ADDRESS chooses
# one); the file and web API servers take ephemeral ports.  So two runs on
# one machine do not collide.  The client runs with settings,
# caches and a keyring of its own (a private D-Bus session with a throwaway
# unlocked gnome-keyring), so the user's own settings and keyring are never
# touched.  Ctrl-C or quitting the client stops everything and removes the
# temporary folders.
#
# Without a display: the command-line demo zvdemo on the demo fixture, its
# master on an ephemeral port, or on port $ZV_RUN_PORT when that is set.
#
# The client reads its keys and web API addresses from the ZVSDKConfig.dat
# of the run's own settings folder ($XDG_CONFIG_HOME/zvmeeting, 0600),
# since the build folder holds none; nothing is written to the build tree.
# Its netcfg.dat there is the shipped one with ServerUTF8=1: the local
# servers' UTF-8 mode, whose name fields carry a signed-up e-mail address.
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

run_port="${ZV_RUN_PORT:-0}"
case "$run_port" in
  *[!0-9]* | "") echo "run.sh: ZV_RUN_PORT is a port number, not $run_port" >&2; exit 2 ;;
esac
[ "$run_port" -le 65535 ] || { echo "run.sh: ZV_RUN_PORT is a port number, not $run_port" >&2; exit 2; }

build="${ZV_BUILD_DIR:-$top/build/release}"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF "${launcher[@]}"
cmake --build "$build" -j "$(nproc)"

work="$(mktemp -d)"
# shellcheck source=scripts/local-servers.sh
. "$top/scripts/local-servers.sh"
cleanup() {
  zv_stop_servers
  rm -rf "$work"
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): running the command-line demo zvdemo instead of the desktop client"
  # The local meeting service with its demo fixture on loopback, and the
  # command-line client logged in to it, until Ctrl-C.
  zv_start_server zvmeeting-server '^zvmeeting-server: master [0-9.]*:\([0-9]*\) .*' \
    "$build/server/zvmeeting-server" --fixture "$top/server/fixtures/demo.ini" --master-port "$run_port"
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

if [ -n "$run_port" ] && [ "$run_port" != 0 ]; then
  echo "run.sh: ZV_RUN_PORT is for the demo: the desktop client's master is at port 11010 of a free loopback address" >&2
fi
if [ -e "$build/app/ZVSDKConfig.dat" ]; then
  # Found before the run's own, it would point the client elsewhere.
  echo "run.sh: $build/app/ZVSDKConfig.dat (left from an earlier run?) would be read instead of this run's; remove it" >&2
  exit 1
fi

# Whether something already listens at this address and port.
listening() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

# The first loopback address, from 127.0.0.1 on, where the servers start;
# another run (or anything else) holding port 11010 there moves this run
# to the next.
started=""
candidates=("${ZV_RUN_ADDRESS:-127.0.0.1}")
[ -n "${ZV_RUN_ADDRESS:-}" ] || for n in $(seq 2 60); do candidates+=("127.0.0.$n"); done
for address in "${candidates[@]}"; do
  listening "$address" 11010 && continue
  if zv_start_desktop_servers "$fixture" "$address" 0 2>"$work/start.err"; then
    started="$address"
    break
  fi
  zv_stop_servers
done
if [ -z "$started" ]; then
  cat "$work/start.err" >&2
  echo "run.sh: no loopback address with port 11010 free for the meeting server" >&2
  exit 1
fi
echo "run.sh: local servers on $started (master port 11010, web API port $zv_web_port)"

# Settings, caches and the keyring of this run only.  The SDK reads its
# keys, masters and web API addresses from the settings folder's
# ZVSDKConfig.dat.
mkdir -m 0700 "$work/config" "$work/cache" "$work/keyring" "$work/keyring/data" "$work/keyring/run"
mkdir -m 0700 "$work/config/zvmeeting"
zv_write_client_config "$work/config/zvmeeting/ZVSDKConfig.dat" "$fixture" "$started"
zv_write_client_netcfg "$work/config/zvmeeting/netcfg.dat" "$build/app/netcfg.dat"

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
