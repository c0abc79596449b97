#!/usr/bin/env bash
# A private PostgreSQL for tests, in a folder of its own, on a loopback port
# picked at start, with its socket in that folder. fsync is off: a test's
# data need not survive a power cut, only a restart of postgres. postgres
# refuses to run as root, so under root it runs as `nobody`, which then owns
# the folder.
#
#   postgres.sh start DIR   initdb into DIR/data (first time), start postgres,
#                           print its port; the base URL goes to DIR/url, and
#                           a start after a stop takes the same port again
#   postgres.sh stop DIR    stop it (fast shutdown) by the PID in postmaster.pid
#   postgres.sh run CMD...  a fresh instance in a temporary folder for CMD, with
#                           NOOKLING_TEST_DATABASE_URL (its `postgres` database,
#                           user `nookling`, no password), NOOKLING_TEST_PG_DIR
#                           and NOOKLING_TEST_PG_SCRIPT set; stopped and removed
#                           when CMD ends, or when this script is killed.
set -euo pipefail

script=$(readlink -f "$0")

pg_bindir() {
  local d
  for d in "${NOOKLING_PG_BINDIR:-}" /usr/lib/postgresql/*/bin; do
    if [ -n "$d" ] && [ -x "$d/pg_ctl" ]; then
      echo "$d"
      return
    fi
  done
  echo "postgres.sh: no PostgreSQL server found (Debian: postgresql-15)" >&2
  return 1
}

# Runs a command as the folder's owner: nobody under root, else ourselves.
as_owner() {
  if [ "$(id -u)" = 0 ]; then
    runuser -u nobody -- "$@"
  else
    "$@"
  fi
}

free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

pg_start() {
  local dir=$1 bin port tries
  bin=$(pg_bindir)
  mkdir -p "$dir"
  dir=$(readlink -f "$dir")
  if [ "$(id -u)" = 0 ]; then
    chown nobody: "$dir"
  fi
  chmod 700 "$dir"
  if [ ! -f "$dir/data/PG_VERSION" ]; then
    as_owner "$bin/initdb" -D "$dir/data" -U nookling --auth=trust -E UTF8 --locale=C.UTF-8 \
      -N >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; return 1; }
  fi
  for tries in 1 2 3 4 5; do
    # A restart keeps the port, so the URLs handed out stay good.
    if [ -f "$dir/url" ]; then
      port=$(sed -e 's/.*:\([0-9]*\)\/.*/\1/' "$dir/url")
    else
      port=$(free_port)
    fi
    # The port another process took between the pick and the bind: pick again.
    if as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/postgres.log" -w -t 30 -s \
      -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off -c shared_buffers=16MB -c max_connections=60" \
      start >/dev/null 2>&1; then
      echo "postgres://nookling@127.0.0.1:$port/postgres" >"$dir/url"
      echo "$port"
      return 0
    fi
  done
  cat "$dir/postgres.log" >&2 || true
  return 1
}

pg_stop() {
  local dir=$1 pid i
  [ -f "$dir/data/postmaster.pid" ] || return 0
  pid=$(head -n 1 "$dir/data/postmaster.pid")
  [ -n "$pid" ] || return 0
  kill -INT "$pid" 2>/dev/null || return 0
  for i in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -QUIT "$pid" 2>/dev/null || true
  sleep 1
  kill -KILL "$pid" 2>/dev/null || true
}

pg_run() {
  local dir port rc
  dir=$(mktemp -d "${TMPDIR:-/tmp}/nookling-pg.XXXXXX")
  # Whatever ends this script, the instance goes with it: a watcher outside
  # our process group stops it once our PID is gone.
  setsid bash -c 'while kill -0 "$1" 2>/dev/null; do sleep 1; done; "$2" stop "$3"; rm -rf "$3"' \
    _ $$ "$script" "$dir" </dev/null >/dev/null 2>&1 &
  port=$(pg_start "$dir")
  export NOOKLING_TEST_DATABASE_URL
  NOOKLING_TEST_DATABASE_URL=$(cat "$dir/url")
  export NOOKLING_TEST_PG_DIR=$dir NOOKLING_TEST_PG_SCRIPT=$script
  set +e
  "$@"
  rc=$?
  set -e
  pg_stop "$dir"
  rm -rf "$dir"
  return $rc
}

case "${1:-}" in
start) pg_start "$2" ;;
stop) pg_stop "$2" ;;
run)
  shift
  pg_run "$@"
  ;;
*)
  echo "usage: postgres.sh start DIR | stop DIR | run CMD..." >&2
  exit 2
  ;;
esac
