#!/usr/bin/env bash
# Configures and builds everything into ./build (Release with debug info).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${NOOKLING_BUILD_DIR:-build}
source scripts/ccache-env.sh
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${CCACHE_CMAKE_ARGS[@]}" \
  >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
