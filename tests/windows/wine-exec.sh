#!/usr/bin/env bash
# ctest's emulator for the Windows build: runs one cross-built Qt Test program
# under wine64 with Qt's and the compiler's DLLs on the search path.
#   wine-exec.sh QT_PREFIX PROGRAM.exe [args...]
# Without a console window Qt Test writes its log to the debugger output, so
# the log goes to a file (-o) that is printed when the program has ended.
# The prefix comes from the caller (run-suite.sh boots one for a whole run).
set -euo pipefail
qt=$1
shift
if [ -z "${WINEPREFIX:-}" ]; then
  echo "FAIL: no WINEPREFIX; run the Windows tests through tests/windows/run-suite.sh" >&2
  exit 1
fi
source "$(dirname "$0")/winelib.sh"
runtime=/usr/lib/gcc/x86_64-w64-mingw32/12-posix
WINEPATH="$(win_path "$qt/bin");$(win_path "$runtime");$(win_path /usr/x86_64-w64-mingw32/lib)"
export WINEPATH QT_PLUGIN_PATH="$(win_path "$qt/plugins")"
# Qt's messages (also those of child processes the tests start) to stderr, as
# in a console, not to the debugger output.
export QT_FORCE_STDERR_LOGGING=1
log=$(mktemp /tmp/nookling-wine-log.XXXXXX)
# Wine does not hand QT_* variables (the tests' platform, logging rules) to
# Windows programs: a batch file sets them in the Windows environment.
bat=$(mktemp /tmp/nookling-wine-run.XXXXXX.bat)
{
  printf '@echo off\r\n'
  while IFS='=' read -r name value; do
    printf 'set "%s=%s"\r\n' "$name" "$value"
  done < <(env | grep '^QT_')
  printf '"%s"' "$(win_path "$(realpath "$1")")"
  shift
  for arg in "$@" -o "$(win_path "$log"),txt"; do printf ' "%s"' "$arg"; done
  printf '\r\nexit /b %%ERRORLEVEL%%\r\n'
} >"$bat"
# The console's output goes to a file too: a console host Wine keeps for a
# child the test killed would otherwise hold ctest's pipe open, and ctest
# waits for that until its timeout although the test has ended.
out=$(mktemp /tmp/nookling-wine-out.XXXXXX)
status=0
"$WINE" cmd /c "$(win_path "$bat")" >"$out" 2>&1 </dev/null || status=$?
cat "$out" "$log"
rm -f "$out" "$log" "$bat"
exit "$status"
