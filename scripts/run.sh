#!/usr/bin/env bash
# Builds Nookling, starts the local development server (data kept in
# ~/.local/share/nookling-devserver) and runs the overlay against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${NOOKLING_BUILD_DIR:-build}
PORT=${NOOKLING_DEVSERVER_PORT:-54330}
devserver_pid=""
if [ -x "$BUILD_DIR/devserver/nookling-devserver" ]; then
  data="${XDG_DATA_HOME:-$HOME/.local/share}/nookling-devserver"
  "$BUILD_DIR/devserver/nookling-devserver" --listen "127.0.0.1:$PORT" --data "$data" &
  devserver_pid=$!
  trap '[ -n "$devserver_pid" ] && kill "$devserver_pid" 2>/dev/null; wait "$devserver_pid" 2>/dev/null || true' EXIT
fi
"$BUILD_DIR/app/nookling" "$@"
