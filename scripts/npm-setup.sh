#!/usr/bin/env bash
# Installs the pinned npm peers of the conformance tests from their lock files.
set -euo pipefail
cd "$(dirname "$0")/.."
for lock in tests/conformance/*/package-lock.json; do
  [ -e "$lock" ] || continue
  dir=$(dirname "$lock")
  stamp="$dir/node_modules/.package-lock.json"
  if [ ! -e "$stamp" ] || [ "$lock" -nt "$stamp" ]; then
    echo "npm ci in $dir"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
  fi
done
