#!/usr/bin/env bash
# Runs the unit, widget, integration and conformance tests once under AddressSanitizer
# and UndefinedBehaviorSanitizer, in their own tree (./build-asan). Only the
# targets those tests need are built; the devserver the tests start is the
# sanitized one. Any report, from a test or from a devserver it started, fails
# the run. The widget tests draw on Qt's offscreen platform, as in the release
# tree. Expects the npm peers (scripts/npm-setup.sh) to be installed.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${NOOKLING_ASAN_BUILD_DIR:-build-asan}
LABELS='unit|widget|integration|conformance'

# The "asan" preset of CMakePresets.json: Debug at -O1, so Qt's own assertions
# (bounds, object types) stay in while reports keep usable stacks.
source scripts/ccache-env.sh
cmake --preset asan -B "$BUILD_DIR" "${CCACHE_CMAKE_ARGS[@]}" >/dev/null
# The tests' executables (some tests, such as the layer probes, run the
# compiler and have no target of their own).
mapfile -t targets < <(comm -12 \
    <(ctest --test-dir "$BUILD_DIR" -N -L "$LABELS" -LE attack | sed -n 's/^ *Test *#[0-9]*: //p' | sort -u) \
    <(ninja -C "$BUILD_DIR" -t targets all | sed -n 's/^\([^/:]*\): .*/\1/p' | sort -u))
cmake --build "$BUILD_DIR" --parallel "$(nproc)" --target nookling-server "${targets[@]}"

# Address and leak reports go to files, so one from a devserver (whose output its
# test keeps to itself) is seen too. The undefined-behaviour runtime ignores
# log_path and prints to the process's stderr; it stops the process, so a hit in
# a test or in the devserver it talks to fails that test. Leak checking stays on
# with no suppressions: the offscreen platform draws with no GPU code, and Qt's
# and fontconfig's one-time allocations stay reachable.
reports="$PWD/$BUILD_DIR/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
status=0
# The attack tests measure a bystander's latency and the server's memory, which
# a sanitized build (several times slower, freed memory held in quarantine)
# cannot speak for; they run in the release tree.
ctest --test-dir "$BUILD_DIR" -L "$LABELS" -LE attack --output-on-failure --parallel 2 \
    ${CTEST_ARGS:-} ||
    status=$?
if [ -n "$(ls -A "$reports")" ]; then
    for f in "$reports"/*; do
        echo "==== sanitizer report $(basename "$f")"
        cat "$f"
    done
    echo "sanitizer reports found: $(ls "$reports" | wc -l)" >&2
    status=1
fi
exit "$status"
