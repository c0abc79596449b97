#!/usr/bin/env bash
# Compiles (does not run) the Win32 platform layer with the mingw-w64 cross
# compiler, so it is never code that nobody has compiled; and the core's
# avatar reducer as the Windows build compiles it (-O3 -Werror), where GCC 12
# once found uninitialised-use warnings the host build never showed.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX=x86_64-w64-mingw32-g++-posix
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for src in host/platform/win32/*.cpp; do
  "$CXX" -std=c++20 -Wall -Wextra -Wpedantic -Werror -I. -c "$src" -o "$out/$(basename "$src").o"
done
# Against the host's Qt headers: their export macros differ from a Windows
# Qt's (-Wno-attributes), the code generation is the same.
qt=/usr/include/x86_64-linux-gnu/qt6
if [ -d "$qt/QtCore" ]; then
  "$CXX" -std=c++20 -O3 -Wall -Wextra -Werror -Wno-attributes -I. -I"$qt" -I"$qt/QtCore" \
    -c core/avatar/avatarstate.cpp -o "$out/avatarstate.o"
  # The Qt code that only Windows builds use, or that leans on what the C++
  # library offers there (no M_PI without GNU extensions).
  for src in net/supabase/credentialsecretstore.cpp net/supabase/systemsecrets_wincred.cpp \
             ui/panels/lineicons.cpp ui/friends/nudgeplayer.cpp; do
    "$CXX" -std=c++20 -Wall -Wextra -Werror -Wno-attributes -I. -I"$qt" -I"$qt/QtCore" \
      -I"$qt/QtGui" -fsyntax-only "$src"
  done
fi
echo "check-win32: ok"
