# Shared by the Windows-build tests (bash, sourced): wine64 in a throw-away
# prefix that stays up (a persistent wineserver) while the test runs.

WINE=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
WINESERVER=${WINESERVER:-$(command -v wineserver || echo /usr/lib/wine/wineserver)}

# win_path UNIXPATH — the path as a Windows program sees it (Wine maps / to Z:).
win_path() {
  local p=${1//\//\\}
  echo "Z:$p"
}

# wine_env PREFIX HOMEDIR — the environment of every Wine process of a test.
wine_env() {
  export WINEPREFIX=$1 WINEARCH=win64 WINEDEBUG=${WINEDEBUG:--all}
  # No Mono or Gecko: nothing here needs them, and their installers would ask.
  # No menu builder: it writes desktop entries and MIME types into the home.
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export HOME=$2 XDG_DATA_HOME=$2/.local/share XDG_CONFIG_HOME=$2/.config XDG_CACHE_HOME=$2/.cache
  mkdir -p "$HOME"
}

# wine_boot — creates the prefix and keeps its wineserver up until
# wine_shutdown, so each program starts in a second, not in ten.
wine_boot() {
  local start=$SECONDS
  mkdir -p "$WINEPREFIX"
  "$WINESERVER" -p
  timeout 120 "$WINE" wineboot -i >"$WINEPREFIX.boot.log" 2>&1 ||
    { cat "$WINEPREFIX.boot.log" >&2; echo "FAIL: wineboot failed" >&2; return 1; }
  echo "wine: $("$WINE" --version), prefix booted in $((SECONDS - start)) s"
}

# wine_shutdown — ends this prefix's wineserver and with it its programs.
wine_shutdown() {
  [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ] || return 0
  "$WINESERVER" -k 2>/dev/null || true
  timeout 10 "$WINESERVER" -w 2>/dev/null || true
}
