#!/usr/bin/env bash
# The Windows build's unit and widget tests, run by ctest under wine64 in one
# throw-away prefix (booted once) beside a headless display; then the tests
# the Windows build leaves out, each with its reason.
#   run-suite.sh WINDOWS_BUILD_DIR [ctest options, e.g. -R NAME -V]
set -euo pipefail
build=$1
shift
source "$(dirname "$0")/winelib.sh"
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "SKIP: no Windows build in $build (scripts/build-windows.sh makes it)"
  [ -z "${NOOKLING_REQUIRE_WINDOWS:-}" ] || exit 1
  exit 77
fi

tmp=$(mktemp -d /tmp/nookling-winsuite.XXXXXX)
xvfb_pid=""
cleanup() {
  wine_shutdown
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# Wine's user32 wants an X display even for programs that show nothing.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$tmp/display" ] && break
  sleep 0.05
done
[ -s "$tmp/display" ] || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$tmp/display")"
wine_env "$tmp/prefix" "$tmp/home"
# The offscreen platform draws with FreeType from one folder: the fonts the
# Linux tests get from fontconfig (Latin and Hangul).
mkdir -p "$tmp/fonts"
ln -s /usr/share/fonts/truetype/dejavu/DejaVuSans*.ttf /usr/share/fonts/opentype/noto/NotoSansCJK-*.ttc \
  /usr/share/fonts/truetype/noto/NotoColorEmoji.ttf "$tmp/fonts/"
export QT_QPA_FONTDIR
QT_QPA_FONTDIR=$(win_path "$tmp/fonts")
wine_boot

known=$(dirname "$0")/wine-known-failures.txt
skip=$(grep -v '^#' "$known" | cut -d: -f1 | paste -sd'|')
status=0
ctest --test-dir "$build" -L '^(unit|widget)$' -E "^($skip)\$" --output-on-failure \
  --parallel "${NOOKLING_WINE_JOBS:-2}" "$@" || status=$?
echo "Left out of the Windows build:"
sed 's/^/  /' "$build/left-out-tests.txt"
echo "Built but not run under Wine (tests/windows/wine-known-failures.txt):"
grep -v '^#' "$known" | sed 's/^/  /'
exit "$status"
