#!/usr/bin/env bash
# Builds Nookling and runs every test: formatting, the Win32 cross-compile
# check, and all ctest layers (unit, widget, integration, conformance, e2e, win32,
# windows: the cross-built program under Wine). Desktop tests start their own
# Xvfb displays. Then the unit, widget, integration and conformance layers run
# once more in a second tree, Debug with AddressSanitizer and
# UndefinedBehaviorSanitizer (scripts/test-sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh
bash scripts/check-win32.sh
bash scripts/build.sh
# The Windows installer and test executables (Qt for mingw is built once into
# a cache folder); ctest's label `windows` runs them under Wine.
bash scripts/build-windows.sh
export NOOKLING_REQUIRE_WINDOWS=1
bash scripts/npm-setup.sh
BUILD_DIR=${NOOKLING_BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel 2 ${CTEST_ARGS:-}
bash scripts/test-sanitize.sh
