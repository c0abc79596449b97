#!/usr/bin/env bash
# Builds Nookling, starts the local development server (data kept in
# ~/.local/share/nookling-devserver) and runs the overlay against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR=${NOOKLING_BUILD_DIR:-build}
PORT=${NOOKLING_DEVSERVER_PORT:-54330}
data="${XDG_DATA_HOME:-$HOME/.local/share}/nookling-devserver"
# When a server from an earlier run still holds the port, this one exits at
# once and the program talks to the one already there.
"$BUILD_DIR/devserver/nookling-server" --listen "127.0.0.1:$PORT" --data "$data" &
devserver_pid=$!
trap 'kill "$devserver_pid" 2>/dev/null; wait "$devserver_pid" 2>/dev/null || true' EXIT
"$BUILD_DIR/app/nookling" "$@"
