#!/usr/bin/env bash
# Builds the Debian packages nookling and (when the server has install rules)
# nookling-server from the existing build tree into a folder:
#   bash scripts/build-packages.sh [OUT_DIR]      (default: build/packages)
# NOOKLING_BUILD_DIR picks another build tree; one is configured (release
# preset) when missing. Only the packaged targets are brought up to date.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${NOOKLING_BUILD_DIR:-build}
OUT_DIR=$(realpath -m "${1:-$BUILD_DIR/packages}")
if [ ! -f "$BUILD_DIR/CPackConfig.cmake" ]; then
  source scripts/ccache-env.sh
  cmake --preset release -B "$BUILD_DIR" "${CCACHE_CMAKE_ARGS[@]}" >/dev/null
fi
cmake --build "$BUILD_DIR" --parallel "${NOOKLING_JOBS:-$(nproc)}" --target nookling-package-files
mkdir -p "$OUT_DIR"
rm -f "$OUT_DIR"/*.deb
# The install step of each component runs straight from the build tree.
cpack -G DEB -B "$OUT_DIR" --config "$BUILD_DIR/CPackConfig.cmake" >"$OUT_DIR/cpack.log" 2>&1 ||
  { cat "$OUT_DIR/cpack.log" >&2; exit 1; }
rm -rf "$OUT_DIR/_CPack_Packages"
ls "$OUT_DIR"/*.deb
