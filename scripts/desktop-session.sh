#!/usr/bin/env bash
# Runs a command on a desktop of its own, for the tests that open windows
# or use the keyring: a temporary HOME and XDG_RUNTIME_DIR (0700, removed
# afterwards), one Xvfb, and one private D-Bus session bus whose keyring is
# new and unlocked with a random password.  Nothing of the user's own
# session (display, bus, keyring, settings) is reached.
#   scripts/desktop-session.sh <command> [args...]
set -euo pipefail

if [ "${1:-}" = "--inside-session" ]; then
  # Second stage, inside xvfb-run and dbus-run-session: the keyring daemon
  # joins this bus and creates the login keyring under the temporary HOME.
  shift
  head -c 24 /dev/urandom | base64 | tr -d '\n' |
    gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null
  exec "$@"
fi

desk="$(mktemp -d)"
trap 'rm -rf "$desk"' EXIT
mkdir -m 0700 "$desk/home" "$desk/run"
export HOME="$desk/home" XDG_RUNTIME_DIR="$desk/run"
unset XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME
# Qt's offscreen platform cannot draw an OpenGL widget: use the X server.
export QT_QPA_PLATFORM=xcb
# A GUI or keyring test that finds no display or bus fails instead of
# skipping.
export ZV_REQUIRE_GUI=1

status=0
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  dbus-run-session -- "$0" --inside-session "$@" || status=$?
exit "$status"
