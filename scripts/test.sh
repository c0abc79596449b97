#!/usr/bin/env bash
# Builds Nookling and runs every test: formatting, the Win32 cross-compile
# check, and all ctest layers (unit, widget, integration, conformance, e2e, win32).
# Desktop tests start their own Xvfb displays. Then the unit, widget, integration
# and conformance layers run once more in a second tree, Debug with
# AddressSanitizer and UndefinedBehaviorSanitizer (scripts/test-sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/check-format.sh
bash scripts/check-win32.sh
bash scripts/build.sh
bash scripts/npm-setup.sh
BUILD_DIR=${NOOKLING_BUILD_DIR:-build}
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel 2 ${CTEST_ARGS:-}
bash scripts/test-sanitize.sh
