#!/usr/bin/env bash
# Compiles (does not run) the Win32 platform layer with the mingw-w64 cross
# compiler, so it is never code that nobody has compiled.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=x86_64-w64-mingw32-g++-posix
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for src in host/platform/win32/*.cpp; do
  "$CXX" -std=c++20 -Wall -Wextra -Wpedantic -Werror -I. -c "$src" -o "$out/$(basename "$src").o"
done
echo "check-win32: ok"
