#!/usr/bin/env bash
# Makes the README's pictures: docs/room-window.png (the meeting room),
# and beside it main-window.png (the main window of bob, a company user)
# and company-contacts.png (his company's contacts tree, opened).  Builds
# if needed (build/release), then, on a desktop of its own (Xvfb, a
# private D-Bus session with a fresh keyring, scripts/desktop-session.sh),
# starts the local servers on the desktop fixture and two scripted clients
# (tools/zvappdriver): bob logs in, his main window is grabbed once its
# room list came, then he opens the company and its department Sales in
# the contacts tree and selects Alice, and it is grabbed again; alice and
# bob join the Lobby, alice casts her camera (the synthetic pattern), bob
# views her and writes a chat line, and alice's room window is grabbed
# once his line shows in it.
#   scripts/screenshot.sh [room-window.png]   (the others go beside it)
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ZV_BUILD_DIR:-$top/build/release}"

if [ "${1:-}" != "--inside-session" ]; then
  out="$(realpath -m "${1:-$top/docs/room-window.png}")"
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  [ -f "$build/build.ninja" ] || "$top/scripts/setup.sh" --tests
  # Configured each time, as run.sh does: new source folders join.
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
  cmake --build "$build" -j "$(nproc)"
  mkdir -p "$(dirname "$out")"
  exec "$top/scripts/desktop-session.sh" "$top/scripts/screenshot.sh" --inside-session "$out"
fi

# Inside the desktop session.
out="$2"
out_dir="$(dirname "$out")"
# A loopback address of its own: 127.0.0.1 is scripts/run.sh's, and the
# tests' servers each have theirs.
address=127.0.0.21
fixture="$top/server/fixtures/desktop.ini"
driver="$build/tools/zvappdriver/zvappdriver"
wait_s=120

work="$(mktemp -d)"
declare -A driver_pid driver_fd driver_sent
# shellcheck source=scripts/local-servers.sh
. "$top/scripts/local-servers.sh"
cleanup() {
  local name
  for name in "${!driver_pid[@]}"; do kill "${driver_pid[$name]}" 2>/dev/null || true; done
  for name in "${!driver_pid[@]}"; do wait "${driver_pid[$name]}" 2>/dev/null || true; done
  zv_stop_servers
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "screenshot.sh: $*" >&2
  local name
  for name in "${!driver_pid[@]}"; do
    echo "--- $name: answers and events" >&2
    tr -d '\r' <"$work/$name.out" | grep -E '^(ok|error|event) ' | tail -n 30 >&2 || true
  done
  exit 1
}

# A scripted client, its settings and caches its own; commands go to it
# through a FIFO, its output to $work/<name>.out.
#   start_driver <name>
start_driver() {
  local name="$1" fd
  mkdir -m 0700 "$work/$name" "$work/$name/config" "$work/$name/cache"
  mkfifo "$work/$name.in"
  XDG_CONFIG_HOME="$work/$name/config" XDG_CACHE_HOME="$work/$name/cache" \
    "$driver" --config "$work/program/ZVSDKConfig.dat" --camera synthetic --audio-in tone:440 \
    --audio-out "$work/$name/voice.wav" <"$work/$name.in" >"$work/$name.out" 2>&1 &
  driver_pid[$name]=$!
  exec {fd}>"$work/$name.in"
  driver_fd[$name]=$fd
  driver_sent[$name]=0
}

# Sends one command and waits for its answer line; fails on "error".
#   send <name> <command>
send() {
  local name="$1" command="$2" answer=""
  printf '%s\n' "$command" >&"${driver_fd[$name]}"
  driver_sent[$name]=$((driver_sent[$name] + 1))
  for _ in $(seq 1 $((wait_s * 10))); do
    answer="$(tr -d '\r' <"$work/$name.out" | { grep -E '^(ok|error) ' || true; } | sed -n "${driver_sent[$name]}p")"
    [ -n "$answer" ] && break
    kill -0 "${driver_pid[$name]}" 2>/dev/null || fail "$name's client ended at: $command"
    sleep 0.1
  done
  case "$answer" in
    ok\ *) ;;
    "") fail "$name: no answer to: $command" ;;
    *) fail "$name: $answer (to: $command)" ;;
  esac
}

# Waits for an output line that matches the extended regular expression
# and prints it.
#   await <name> <regex>
await() {
  local name="$1" regex="$2" line=""
  for _ in $(seq 1 $((wait_s * 10))); do
    line="$(tr -d '\r' <"$work/$name.out" | grep -E -m 1 "$regex" || true)"
    [ -n "$line" ] && break
    kill -0 "${driver_pid[$name]}" 2>/dev/null || fail "$name's client ended waiting for: $regex"
    sleep 0.1
  done
  [ -n "$line" ] || fail "$name: nothing matched $regex"
  printf '%s\n' "$line"
}

# Whether an output line matches the extended regular expression within
# the given seconds; never fails the script.
#   seen <name> <regex> <seconds>
seen() {
  local name="$1" regex="$2"
  for _ in $(seq 1 $(($3 * 10))); do
    tr -d '\r' <"$work/$name.out" | grep -E -q "$regex" && return 0
    sleep 0.1
  done
  return 1
}

zv_start_desktop_servers "$fixture" "$address"
# The clients' program folder: the ZVSDKConfig.dat for these servers and
# the defaults shipped beside the program.
mkdir -m 0700 "$work/program"
cp "$build/app/app.ini" "$work/program/"
zv_write_client_netcfg "$work/program/netcfg.dat" "$build/app/netcfg.dat"
zv_write_client_config "$work/program/ZVSDKConfig.dat" "$fixture" "$address"

start_driver alice
start_driver bob
alice_password="$(zv_ini_value User1 Password "$fixture")"
bob_password="$(zv_ini_value User2 Password "$fixture")"
# Member rows and chat lines show the nicknames.
alice_name="$(zv_ini_value User1 Nick "$fixture")"
bob_name="$(zv_ini_value User2 Nick "$fixture")"

# Answers "ok <verb> <details>" to the command until its details are the
# wanted ones.
#   ask_until <name> <command> <verb> <details>
ask_until() {
  local name="$1" command="$2" verb="$3" wanted="$4" answer=""
  for _ in $(seq 1 $((wait_s * 2))); do
    send "$name" "$command"
    answer="$(tr -d '\r' <"$work/$name.out" | { grep -E '^(ok|error) ' || true; } | sed -n "${driver_sent[$name]}p")"
    [ "$answer" = "ok $verb $wanted" ] && return 0
    sleep 0.5
  done
  fail "$name: $command answered \"$answer\", not \"ok $verb $wanted\""
}

send alice "login company demo alice $alice_password"
send bob "login company demo bob $bob_password"
# Bob's main window once his room list came.
main="MainViewController"
for _ in $(seq 1 $((wait_s * 2))); do
  send bob "items $main/RightTableView"
  tr -d '\r' <"$work/bob.out" | { grep -E '^(ok|error) ' || true; } | sed -n "${driver_sent[bob]}p" |
    grep -q '^ok items .*Lobby' && break
  sleep 0.5
done
send bob "grab $main $out_dir/main-window.png"
# His company's contacts: the company by its arrow, the department by the
# Right key, then Alice's card.
send bob "item $main/JoinHostContact click Contacts"
ask_until bob "items $main/OutlineView" items "Demo Company"
send bob "item $main/OutlineView arrow Demo Company"
ask_until bob "items $main/OutlineView" items "Demo Company|>Sales"
send bob "item $main/OutlineView click Sales"
send bob "key $main/OutlineView Right"
ask_until bob "items $main/OutlineView" items "Demo Company|>Sales|>>--------------------|>>$alice_name|>>$bob_name"
send bob "item $main/OutlineView click $alice_name"
send bob "grab $main $out_dir/company-contacts.png"
send bob "item $main/JoinHostContact click Join Meeting"

send alice "join list Lobby"
send bob "join list Lobby"
await alice "^event member-in $bob_name\$" >/dev/null
await bob "^event member-in $alice_name\$" >/dev/null
# A cast that starts while bob is in the room opens its view there by
# itself; a click on his row's video button would close it again, so he
# asks only when none has opened.
send alice "click meeting/shareMyVideoBtn"
if ! seen bob '^event picture ' 60; then
  send bob "row $alice_name viewVideo"
  await bob '^event picture ' >/dev/null
fi

chat="Good morning, Alice: I can see you."
send bob "type meeting/chatView $chat"
send bob "click meeting/sendMesBtn"
await alice "^event chat $bob_name: $chat\$" >/dev/null

send alice "grab meeting $out"
# The ordinary quit (room left, SDK shut down); cleanup kills a client
# that does not end within the wait.
for name in bob alice; do
  printf 'quit\n' >&"${driver_fd[$name]}"
  for _ in $(seq 1 $((wait_s * 10))); do
    kill -0 "${driver_pid[$name]}" 2>/dev/null || break
    sleep 0.1
  done
  if ! kill -0 "${driver_pid[$name]}" 2>/dev/null; then
    wait "${driver_pid[$name]}" || echo "screenshot.sh: $name's client quit with status $?" >&2
    unset "driver_pid[$name]"
  fi
done
echo "screenshot.sh: $out $out_dir/main-window.png $out_dir/company-contacts.png"
