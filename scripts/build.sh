#!/usr/bin/env bash
# Configures and builds everything into ./build (Release with debug info; the
# "release" preset of CMakePresets.json).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${NOOKLING_BUILD_DIR:-build}
source scripts/ccache-env.sh
cmake --preset release -B "$BUILD_DIR" "${CCACHE_CMAKE_ARGS[@]}" >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
