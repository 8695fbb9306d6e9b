# Sourced by scripts/run.sh and scripts/screenshot.sh: starts the desktop
# client's three local servers (meeting, web API, file server) on the
# desktop fixture and writes a client's ZVSDKConfig.dat for them, the same
# file tests/support/ZvClientConfig.h writes.  The caller sets $work (a
# temporary folder for the servers' output and storage) and $build, and
# kills the PIDs gathered in zv_server_pids when it ends.
# shellcheck shell=bash

zv_server_pids=()
zv_found=""

# Starts a server in the background, its output in $work/<name>.out, and
# waits (30 s at most) for the line that says where it listens; $zv_found
# is then what the pattern's group \(...\) matched in that line.
#   zv_start_server <name> <sed pattern> <program> [args...]
zv_start_server() {
  local name="$1" pattern="$2"
  zv_found=""
  shift 2
  "$@" >"$work/$name.out" 2>&1 &
  zv_server_pids+=("$!")
  for _ in $(seq 1 300); do
    zv_found="$(sed -n "s/$pattern/\\1/p" "$work/$name.out" | head -n 1)"
    [ -n "$zv_found" ] && return 0
    kill -0 "${zv_server_pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  echo "$(basename "$0"): $name did not start:" >&2
  cat "$work/$name.out" >&2
  return 1
}

# One value of an ini file: the key's text after "=" in that section.
#   zv_ini_value <section> <key> <file>
zv_ini_value() {
  awk -v section="[$1]" -v key="$2" '
    { sub(/\r$/, "") }
    /^[[:space:]]*\[/ { here = ($0 == section); next }
    here && index($0, "=") > 0 {
      name = substr($0, 1, index($0, "=") - 1)
      gsub(/^[[:space:]]+|[[:space:]]+$/, "", name)
      if (name == key) { print substr($0, index($0, "=") + 1); exit }
    }' "$3"
}

# The three servers on one loopback address: the meeting server's master
# at the fixture's port (11010, where a join string without a port goes),
# the file server at the given port (default: the fixture's; 0 for an
# ephemeral one), announced by the meeting server at this address, the web
# API server on an ephemeral port, kept in $zv_web_port.  The web API server
# appends the accounts signed up with it to $work/accounts, which the
# meeting server reads, so a new account can enter rooms.
#   zv_start_desktop_servers <fixture> <address> [file server port]
zv_web_port=""
zv_start_desktop_servers() {
  local fixture="$1" address="$2" file_port="${3:-}"
  [ -n "$file_port" ] || file_port="$(zv_ini_value FileServer1 Port "$fixture")"
  mkdir -p -m 0700 "$work/files"
  zv_start_server zvfile-server '^zvfile-server: file [0-9.]*:\([0-9]*\) .*' \
    "$build/server/fileserver/zvfile-server" --fixture "$fixture" --address "$address" --port "$file_port" \
    --storage "$work/files" || return 1
  file_port="$zv_found"
  zv_start_server zvwebapi-server '^zvwebapi-server: web API [0-9.]*:\([0-9]*\).*' \
    "$build/server/webapi/zvwebapi-server" --fixture "$fixture" --address "$address" --port 0 \
    --accounts "$work/accounts" || return 1
  zv_web_port="$zv_found"
  zv_start_server zvmeeting-server '^zvmeeting-server: master \([0-9.]*:[0-9]*\) .*' \
    "$build/server/zvmeeting-server" --fixture "$fixture" --address "$address" \
    --file-server "$address:$file_port" --accounts "$work/accounts" || return 1
}

# The client's ZVSDKConfig.dat (0600: it holds the keys): the master the
# join strings go to (no port), the web API server and the fixture's keys,
# which the client and the servers share.
#   zv_write_client_config <file> <fixture> <address>
zv_write_client_config() {
  local file="$1" fixture="$2" address="$3" key value text
  text="$(printf '[UMXMaster]\nMaster0=%s\n\n[UMXAPI]\nCount=1\nUMXAPI0=http://%s:%s/umxapi\n\n[Keys]' \
    "$address" "$address" "$zv_web_port")"
  for key in LoginKey RoomPasswordKey WebSignPrefix WebSignKey; do
    value="$(zv_ini_value Keys "$key" "$fixture")"
    if [ -z "$value" ]; then
      echo "$(basename "$0"): $fixture has no [Keys] $key" >&2
      return 1
    fi
    text+=$'\n'"$key=$value"
  done
  (umask 077 && printf '%s\n' "$text" >"$file") && chmod 0600 "$file"
}

# The client's netcfg.dat for these servers: the one shipped beside the
# program with ServerUTF8=1, the servers' own mode, whose 128-byte name
# fields carry a personal account's whole login name ("umx|" and an e-mail
# address); the 32-byte fields of the other mode cut it at 31 bytes.  The
# client copies the shipped file only when its folder has none, so this one
# is what it reads.
#   zv_write_client_netcfg <file> <shipped netcfg.dat>
zv_write_client_netcfg() {
  local file="$1" shipped="$2"
  (umask 077 && awk '
    { sub(/\r$/, "") }
    /^[[:space:]]*ServerUTF8[[:space:]]*=/ { next }
    { print }
    /^[[:space:]]*\[NETWORK\][[:space:]]*$/ { print "ServerUTF8=1"; done = 1 }
    END { if (!done) { print "[NETWORK]"; print "ServerUTF8=1" } }' "$shipped" >"$file") && chmod 0600 "$file"
}

# Stops the servers (SIGTERM, then waits for each).
zv_stop_servers() {
  local pid
  for pid in "${zv_server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${zv_server_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  zv_server_pids=()
}
