#!/usr/bin/env bash
# systemd-analyze verify on the server's unit; any complaint fails the test
# (some, such as unknown settings, leave its exit code at 0).
#   verify_unit.sh UNIT COPY
# COPY is UNIT with ExecStart at the built binary, for machines where the
# installed path does not exist. The manual page is only there once the
# package is installed, so it is not looked for.
set -uo pipefail
unit=$1 copy=$2
binary=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
[ -x "$binary" ] || unit=$copy
out=$(systemd-analyze verify --man=no "$unit" 2>&1)
rc=$?
if [ $rc -ne 0 ] || [ -n "$out" ]; then
  echo "systemd-analyze verify $unit (exit $rc):"
  echo "$out"
  exit 1
fi
echo "verified $unit"
