#!/usr/bin/env bash
# Runs the keychain test binary ($1) twice: inside a private D-Bus session
# with an unlocked gnome-keyring as the Secret Service, and with no session
# bus at all (the owner-only file fallback). Everything it starts is ended by
# PID; the private bus ends with dbus-run-session.
set -euo pipefail

bin=$1

if [ "${2:-}" = "--inside-session" ]; then
  # Inside the private session bus: start the keyring with a throw-away
  # password (its files live in the temporary HOME) and wait for its name.
  printf 'nookling-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$WORK/keyring.log" 2>&1 &
  keyring=$!
  trap 'kill "$keyring" 2>/dev/null || true; wait "$keyring" 2>/dev/null || true' EXIT
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
         grep -q 'boolean true'; then
      NOOKLING_KEYCHAIN_EXPECT=keychain "$bin"
      exit $?
    fi
    if ! kill -0 "$keyring" 2>/dev/null; then break; fi
    sleep 0.1
  done
  echo "gnome-keyring-daemon did not come up:" >&2
  cat "$WORK/keyring.log" >&2
  exit 1
fi

for tool in dbus-run-session dbus-send gnome-keyring-daemon secret-tool; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
export WORK
export HOME="$WORK/home" XDG_DATA_HOME="$WORK/data" XDG_CONFIG_HOME="$WORK/config" \
       XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY

echo "== with a Secret Service (gnome-keyring in a private D-Bus session)"
dbus-run-session -- bash "$0" "$bin" --inside-session

echo "== without a session bus"
DBUS_SESSION_BUS_ADDRESS="unix:path=$WORK/no-bus" NOOKLING_KEYCHAIN_EXPECT=file "$bin"
