#!/usr/bin/env bash
# Presence fan-out, the devserver and the Node reference (bench/reference, npm
# socket.io) side by side, driven by the same generator (build/bench/presence_load).
# Usage: bash bench/presence_compare.sh [BUILD_DIR]
#   SIZES="400 2000 10000" UPDATES=2000 SECONDS_RUN=10 bash bench/presence_compare.sh build
# Prints one row per server and size; full output goes to $OUT (default /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
SIZES=${SIZES:-"400 2000 10000"}
UPDATES=${UPDATES:-2000}
SECONDS_RUN=${SECONDS_RUN:-10}
OUT=${OUT:-$(mktemp -d /tmp/presence-compare.XXXXXX)}
case $BUILD in /*) ;; *) BUILD=$PWD/$BUILD ;; esac
LOAD="$BUILD/bench/presence_load"
export NOOKLING_DEVSERVER="$BUILD/devserver/nookling-server"
[ -x "$LOAD" ] || { echo "build the presence_load target first" >&2; exit 2; }

# The reference's own npm install, from its lock; never part of CI.
if [ ! -e bench/reference/node_modules/.package-lock.json ] ||
   [ bench/reference/package-lock.json -nt bench/reference/node_modules/.package-lock.json ]; then
  (cd bench/reference && npm ci --no-audit --no-fund --loglevel=error)
fi
# One descriptor per client, for the node server too.
ulimit -n "$(ulimit -Hn)"

NODE_PID=
cleanup() { [ -n "$NODE_PID" ] && kill "$NODE_PID" 2>/dev/null || true; }
trap cleanup EXIT

row() { # name clients logfile
  local line
  line=$(grep '^RESULT' "$3" || true)
  if [ -z "$line" ]; then
    printf '%-10s %7s  run failed, see %s\n' "$1" "$2" "$3"
    return
  fi
  eval "$(echo "$line" | cut -d' ' -f2- | tr ' ' '\n' | sed 's/^/local /')"
  printf '%-10s %7s %9s %11s %9s %9s %8s %8s %6s/%s\n' "$1" "$clients" "$updates_per_s" \
    "$delivered_per_s" "$cpu_us" "$marginal_us" "$p99_ms" "$rss_mb" "$lost" "$dup"
}

printf '%-10s %7s %9s %11s %9s %9s %8s %8s %s\n' server clients updates/s delivered/s \
  "cpu us/ev" "marg us" "p99 ms" "RSS MB" lost/dup
for n in $SIZES; do
  "$LOAD" --clients "$n" --updates "$UPDATES" --seconds "$SECONDS_RUN" \
    >"$OUT/devserver-$n.log" 2>"$OUT/devserver-$n.err" || true
  row devserver "$n" "$OUT/devserver-$n.log"

  node bench/reference/server.js --port=0 --clients="$n" >"$OUT/node-server-$n.log" 2>&1 &
  NODE_PID=$!
  for _ in $(seq 1 100); do grep -q '^listening on' "$OUT/node-server-$n.log" && break; sleep 0.1; done
  url=$(sed -n 's/^listening on //p' "$OUT/node-server-$n.log")
  "$LOAD" --reference --url "$url" --server-pid "$NODE_PID" --clients "$n" \
    --updates "$UPDATES" --seconds "$SECONDS_RUN" >"$OUT/node-$n.log" 2>"$OUT/node-$n.err" || true
  kill "$NODE_PID" 2>/dev/null || true
  wait "$NODE_PID" 2>/dev/null || true
  NODE_PID=
  row node "$n" "$OUT/node-$n.log"
done
echo "logs in $OUT"
