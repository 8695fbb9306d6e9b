#!/usr/bin/env bash
# The installation as a packager and a user meet it: cmake --install into a
# temporary prefix; the desktop entry and the AppStream metainfo pass their
# validators; every installed program answers --version; the installed
# meeting server and zvdemo, started from the prefix, log in and enter the
# room with the shipped defaults from P/share/zvmeeting and the keys from
# $XDG_CONFIG_HOME/zvmeeting, and (traced with strace where it works)
# open nothing of the build or source tree.
#   install_test.sh <build dir> <source dir> <loopback address>
set -euo pipefail
build="$(cd "$1" && pwd -P)" source="$(cd "$2" && pwd -P)" address="$3"

work="$(mktemp -d)"
server_pid="" demo_pid=""
cleanup() {
  [ -z "$demo_pid" ] || kill "$demo_pid" 2>/dev/null || true
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "install_test: $*" >&2
  exit 1
}

prefix="$work/prefix"
# Under umask 000, as a careless installer's shell may have it: the modes
# come from the installation's rules, not from the umask.
(umask 000 && cmake --install "$build" --prefix "$prefix") >"$work/install.log" ||
  { cat "$work/install.log" >&2; fail "cmake --install failed"; }
# Every folder 0755; no file writable by group or others, programs 0755.
bad_dirs="$(find "$prefix" -mindepth 1 -type d ! -perm 0755 -printf '%m %P\n')"
[ -z "$bad_dirs" ] || fail "installed folders not 0755: $bad_dirs"
dirs="$(find "$prefix" -mindepth 1 -type d | wc -l)"
[ "$dirs" -ge 10 ] || fail "only $dirs folders installed"
bad_files="$(find "$prefix" -type f -perm /0022 -printf '%m %P\n')"
[ -z "$bad_files" ] || fail "installed files writable by group or others: $bad_files"
bad_programs="$(find "$prefix/bin" -type f ! -perm 0755 -printf '%m %P\n')"
[ -z "$bad_programs" ] || fail "installed programs not 0755: $bad_programs"

for file in bin/zvmeeting bin/zvdemo bin/zvmeeting-server bin/zvfile-server bin/zvwebapi-server bin/zvinfo \
  share/zvmeeting/netcfg.dat share/zvmeeting/aclient.dat share/zvmeeting/app.ini share/zvmeeting/ZVSDKConfig.dat \
  share/applications/zvmeeting.desktop share/metainfo/io.github.zvmeeting.zvmeeting.metainfo.xml \
  share/icons/hicolor/48x48/apps/zvmeeting.png share/icons/hicolor/256x256/apps/zvmeeting.png \
  share/icons/hicolor/scalable/apps/zvmeeting.svg share/man/man1/zvmeeting.1 share/man/man1/zvdemo.1; do
  [ -s "$prefix/$file" ] || fail "$file was not installed"
done
if grep -q '^[[:space:]]*\(LoginKey\|RoomPasswordKey\|WebSignPrefix\|WebSignKey\)=' "$prefix/share/zvmeeting/ZVSDKConfig.dat"; then
  fail "the installed ZVSDKConfig.dat carries keys"
fi

desktop-file-validate "$prefix/share/applications/zvmeeting.desktop" || fail "desktop-file-validate refused the entry"
appstreamcli validate --no-net "$prefix/share/metainfo/io.github.zvmeeting.zvmeeting.metainfo.xml" ||
  fail "appstreamcli refused the metainfo"

# A user's session with no display and a home of its own; the keys of the
# built-in demo fixture in the user's settings folder (the installed file
# has none).
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache"
export XDG_DATA_DIRS="$work/no-such-dir"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p -m 0700 "$HOME" "$XDG_CONFIG_HOME" "$XDG_CONFIG_HOME/zvmeeting"
(umask 077 && printf '[Keys]\nLoginKey=zvdemokey\nRoomPasswordKey=zvdemoroomkey15\n' \
  >"$XDG_CONFIG_HOME/zvmeeting/ZVSDKConfig.dat")

for program in zvmeeting zvdemo zvmeeting-server zvfile-server zvwebapi-server zvinfo; do
  version="$("$prefix/bin/$program" --version)" || fail "$program --version failed"
  case "$version" in "$program "[0-9]*) ;; *) fail "$program --version said: $version" ;; esac
done

cd "$work"
"$prefix/bin/zvmeeting-server" --address "$address" --master-port 0 >"$work/server.out" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 1 300); do
  port="$(sed -n 's/^zvmeeting-server: master [0-9.]*:\([0-9]*\) .*/\1/p' "$work/server.out")"
  [ -n "$port" ] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/server.out" >&2; fail "the installed zvmeeting-server did not start"; }

# strace shows every file the demo opens; where tracing is not allowed the
# run goes on without it (the search order is then shown by the login alone).
tracer=()
if command -v strace >/dev/null && strace -f -o /dev/null true 2>/dev/null; then
  # LeakSanitizer cannot run under ptrace (a sanitizer build); the demo's
  # leaks are checked by its own tests, untraced.
  tracer=(env "ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0" strace -f -e trace=open,openat,execve -o "$work/trace")
fi
printf 'bob123\n' >"$work/password"
"${tracer[@]}" "$prefix/bin/zvdemo" --server "$address" --port "$port" --password-file "$work/password" \
  >"$work/demo.out" 2>&1 &
demo_pid=$!
entered=0
for _ in $(seq 1 300); do
  if grep -q "delegate OnLoginRoomOK" "$work/demo.out"; then
    entered=1
    break
  fi
  kill -0 "$demo_pid" 2>/dev/null || break
  sleep 0.1
done
[ "$entered" = 1 ] || { cat "$work/demo.out" >&2; fail "the installed zvdemo did not enter the room"; }
# SIGTERM: a background job of a script ignores SIGINT.  Under strace the
# demo is the tracer's child.
target="$demo_pid"
[ ${#tracer[@]} -eq 0 ] || target="$(pgrep -P "$demo_pid" | head -n 1)"
[ -n "$target" ] || fail "the traced zvdemo was not found"
kill -TERM "$target"
status=0
wait "$demo_pid" || status=$?
demo_pid=""
[ "$status" = 0 ] || { cat "$work/demo.out" >&2; fail "zvdemo ended with $status"; }
grep -q "zvdemo: left" "$work/demo.out" || fail "zvdemo did not leave the room"

# The engine copied the installed defaults to the settings folder at its
# first start.
for file in aclient.dat netcfg.dat; do
  [ -s "$XDG_CONFIG_HOME/zvmeeting/$file" ] || fail "$file was not copied to the settings folder"
done

if [ ${#tracer[@]} -gt 0 ]; then
  # The suppression files that the sanitizer options name belong to the
  # test run (a ThreadSanitizer build reads one from the tree), not to
  # the program.
  printf '%s\n' "${ASAN_OPTIONS:-}" "${LSAN_OPTIONS:-}" "${TSAN_OPTIONS:-}" "${UBSAN_OPTIONS:-}" |
    tr ':' '\n' | sed -n 's/^suppressions=\(..*\)$/"\1"/p' >"$work/sanitizer-files"
  for tree in "$build" "$source"; do
    if grep -F "\"$tree/" "$work/trace" | grep -v ENOENT | grep -v -F -f "$work/sanitizer-files" >"$work/from-tree"; then
      head -n 20 "$work/from-tree" >&2
      fail "the installed zvdemo opened files of $tree"
    fi
  done
  for file in aclient.dat netcfg.dat; do
    grep "\"$prefix/share/zvmeeting/$file\"" "$work/trace" | grep -qv ENOENT ||
      fail "$file was not read from the installation"
  done
  grep "\"$XDG_CONFIG_HOME/zvmeeting/ZVSDKConfig.dat\"" "$work/trace" | grep -qv ENOENT ||
    fail "ZVSDKConfig.dat was not read from the settings folder"
else
  echo "install_test: strace cannot trace here; the files read were not checked"
fi
echo "install_test: installed programs ran from $prefix"
