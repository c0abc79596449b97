#!/usr/bin/env bash
# Builds the Windows installer Nookling-<version>-setup.exe on Debian 12:
#   1. Qt for x86_64-w64-mingw32 from Debian's own qt6-base source package,
#      trimmed to what the program uses, into a cache folder outside the
#      checkout (reused while the recipe below stays the same);
#   2. nookling.exe and the Windows test executables with that Qt;
#   3. the DLLs and plugins the program loads, stripped, and the NSIS installer.
# Usage: scripts/build-windows.sh [qt|app|installer|all]   (default: all)
# Output: build-win/ in the checkout (NOOKLING_WIN_BUILD overrides).
# NOOKLING_PRESENCE_URL, NOOKLING_SUPABASE_URL and NOOKLING_SUPABASE_KEY in the
# environment are built in as the program's deployment settings.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
STAGE=${1:-all}
JOBS=${NOOKLING_JOBS:-$(nproc)}
TRIPLE=x86_64-w64-mingw32
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake

QT_VERSION=6.4.2
QT_DEB_VERSION=6.4.2+dfsg-10

# The Qt configuration. Everything the program does not use is off: it keeps
# the build short enough for a 2-core machine and the installer small. Kept
# because Qt's own parts need them: tableview, treeview (the windowsvista style),
# graphicsview (graphicseffect, the drop shadows and fades), freetype (the offscreen platform of the widget tests; its fonts come from
# QT_QPA_FONTDIR, the program draws with DirectWrite). Off in
# pairs: dynamicgl with opengl (the windows plugin), directwrite3 with direct2d
# (the DirectWrite font database is only built with Direct2D).
QT_FEATURES_OFF=(
  sql printsupport dbus concurrent xml opengl vulkan zstd androiddeployqt
  etw lttng sharedmemory
  dynamicgl direct2d directwrite3 gif jpeg imageformat_ppm textmarkdownreader textmarkdownwriter
  textodfwriter pdf movie sessionmanager tabletevent picture
  mdiarea calendarwidget datetimeedit dockwidget fontcombobox lcdnumber dial wizard
  columnview datawidgetmapper undoview undocommand undostack undogroup keysequenceedit
  commandlinkbutton colordialog fontdialog filedialog fscompleter filesystemmodel
  textbrowser splashscreen syntaxhighlighter errormessage toolbox
  whatsthis treewidget tablewidget
  networklistmanager dnslookup sctp dtls ocsp gssapi sspi udpsocket networkdiskcache
  brotli libproxy openssl
)
QT_CMAKE_ARGS=(
  -G Ninja -DCMAKE_BUILD_TYPE=Release
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_schannel=ON -DFEATURE_ssl=ON
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_pcre2=OFF
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF
  -DFEATURE_sql_sqlite=OFF
)
for f in "${QT_FEATURES_OFF[@]}"; do QT_CMAKE_ARGS+=("-DFEATURE_$f=OFF"); done

recipe_hash() {
  { printf '%s\n' "$QT_DEB_VERSION" "${QT_CMAKE_ARGS[@]}"; cat "$TOOLCHAIN"; } |
    sha256sum | cut -c1-12
}
CACHE_ROOT=${XDG_CACHE_HOME:-$HOME/.cache}/nookling
QT_PREFIX=$CACHE_ROOT/qt-mingw-$QT_VERSION-$(recipe_hash)

# Fetches Debian's qt6-base source with a private apt configuration, so the
# machine's own sources list and package lists stay as they are.
fetch_qt_source() {
  local work=$1 apt=$1/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$work/src"
  echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg]" \
    "http://deb.debian.org/debian bookworm main" >"$apt/sources.list"
  local opts=(-o "Dir::Etc::sourcelist=$apt/sources.list" -o "Dir::Etc::sourceparts=$apt/parts"
              -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  apt-get "${opts[@]}" -qq update
  (cd "$work/src" && apt-get "${opts[@]}" -qq source "qt6-base=$QT_DEB_VERSION")
}

build_qt() {
  if [ -f "$QT_PREFIX/.complete" ]; then
    echo "Qt: reusing $QT_PREFIX"
    return
  fi
  local work=$CACHE_ROOT/work-qt-$(recipe_hash)
  rm -rf "$work" "$QT_PREFIX"
  mkdir -p "$work"
  echo "Qt: fetching qt6-base $QT_DEB_VERSION"
  fetch_qt_source "$work"
  local src
  src=$(echo "$work"/src/qt6-base-*/)
  echo "Qt: configuring into $QT_PREFIX"
  cmake -S "$src" -B "$work/build" "${QT_CMAKE_ARGS[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$QT_PREFIX" \
    >"$work/configure.log" 2>&1 || { tail -40 "$work/configure.log"; exit 1; }
  echo "Qt: building with $JOBS jobs ($(ninja -C "$work/build" -n | grep -c '^\[') steps)"
  local start=$SECONDS
  ninja -C "$work/build" -j "$JOBS" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log"; exit 1; }
  ninja -C "$work/build" install >"$work/install.log" 2>&1
  echo "Qt: built in $((SECONDS - start)) s"
  touch "$QT_PREFIX/.complete"
  rm -rf "$work"
}

OUT=${NOOKLING_WIN_BUILD:-$ROOT/build-win}
MINGW_RUNTIME=(/usr/lib/gcc/$TRIPLE/12-posix/libstdc++-6.dll
               /usr/lib/gcc/$TRIPLE/12-posix/libgcc_s_seh-1.dll
               /usr/$TRIPLE/lib/libwinpthread-1.dll)

# nookling.exe and the test executables; ctest in $OUT/build runs the tests
# under Wine (tests/windows/wine-exec.sh is the cross-compiling emulator).
build_app() {
  # shellcheck source=scripts/ccache-env.sh
  source "$ROOT/scripts/ccache-env.sh"
  # The deployment settings to build in, from the environment (the CMake
  # options of the same names): an installer for one's own server.
  local deployment=() name
  for name in NOOKLING_PRESENCE_URL NOOKLING_SUPABASE_URL NOOKLING_SUPABASE_KEY; do
    if [ -n "${!name:-}" ]; then deployment+=("-D$name=${!name}"); fi
  done
  cmake -S "$ROOT" -B "$OUT/build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${deployment[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$QT_PREFIX/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$ROOT/tests/windows/wine-exec.sh;$QT_PREFIX" \
    "${CCACHE_CMAKE_ARGS[@]}" >"$OUT/configure.log" 2>&1 ||
    { tail -40 "$OUT/configure.log"; exit 1; }
  cmake --build "$OUT/build" --parallel "$JOBS"
}

# The DLLs the program loads: Qt's, the compiler's runtime and the plugins.
stage_files() {
  local stage=$OUT/stage q=$QT_PREFIX
  rm -rf "$stage"
  mkdir -p "$stage"/{platforms,styles,tls,imageformats}
  cp "$OUT/build/app/nookling.exe" "$stage/"
  cp "$q"/bin/Qt6{Core,Gui,Widgets,Network}.dll "${MINGW_RUNTIME[@]}" "$stage/"
  cp "$q/plugins/platforms/qwindows.dll" "$stage/platforms/"
  cp "$q/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
  cp "$q/plugins/tls/qschannelbackend.dll" "$stage/tls/"
  cp "$q/plugins/imageformats/qico.dll" "$stage/imageformats/"
  find "$stage" -name '*.exe' -o -name '*.dll' | xargs "$TRIPLE-strip" --strip-unneeded
  check_dll_closure "$stage"
}

# Every DLL a staged file imports is either staged or part of Windows.
check_dll_closure() {
  local stage=$1 missing=0 dll
  while read -r dll; do
    [ -e "$stage/$dll" ] && continue
    case ${dll,,} in
      qt6* | lib*) echo "missing DLL: $dll" >&2; missing=1 ;;
    esac
  done < <(find "$stage" -name '*.exe' -o -name '*.dll' | xargs "$TRIPLE-objdump" -p |
           sed -n 's/^\s*DLL Name: //p' | sort -u)
  [ "$missing" = 0 ]
}

build_installer() {
  local stage=$OUT/stage version
  version=$(sed -n 's/^project(Nookling VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")
  # Explicit lists, so the uninstaller removes exactly what was installed.
  (cd "$stage" && find . -type d ! -name . | sed 's|^\./||' | sort) >"$OUT/dirs.txt"
  (cd "$stage" && find . -type f | sed 's|^\./||' | sort) >"$OUT/files.txt"
  {
    while read -r d; do echo "CreateDirectory \"\$INSTDIR\\${d//\//\\}\""; done <"$OUT/dirs.txt"
    while read -r f; do
      echo "File \"/oname=${f//\//\\}\" \"$stage/$f\""
    done <"$OUT/files.txt"
  } >"$OUT/files.nsh"
  {
    while read -r f; do echo "Delete \"\$INSTDIR\\${f//\//\\}\""; done <"$OUT/files.txt"
    sort -r "$OUT/dirs.txt" | while read -r d; do echo "RMDir \"\$INSTDIR\\${d//\//\\}\""; done
  } >"$OUT/unfiles.nsh"
  makensis -V2 -DVERSION="$version" -DFILES="$OUT/files.nsh" -DUNFILES="$OUT/unfiles.nsh" \
    -DOUTFILE="$OUT/Nookling-$version-setup.exe" "$ROOT/packaging/windows/installer.nsi"
  echo "installer: $OUT/Nookling-$version-setup.exe ($(du -h "$OUT/Nookling-$version-setup.exe" | cut -f1))"
}

mkdir -p "$OUT"
case $STAGE in
  qt) build_qt ;;
  prefix) echo "$QT_PREFIX" ;;
  app) build_qt && build_app ;;
  installer) stage_files && build_installer ;;
  all) build_qt && build_app && stage_files && build_installer ;;
  *) echo "usage: $0 [qt|app|installer|all|prefix]" >&2; exit 2 ;;
esac
