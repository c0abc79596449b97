#!/usr/bin/env bash
# The Debian packages, built from this build tree and installed for real:
# lintian finds no error or warning in either; apt installs nookling, the
# INSTALLED /usr/bin/nookling draws the cat on an X desktop and registers
# itself for nookling: links under the packaged desktop id, and apt removes it
# again. The server package, when the build has one, is installed, its unit
# verified, its example settings checked, and removed.
# Needs root or passwordless sudo (CI runs as root); otherwise it is skipped
# (exit 77).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/signin_lib.sh"
ROOT=$(cd "$(dirname "$0")/../.." && pwd)

if [ "$(id -u)" = 0 ]; then
  AS_ROOT=()
elif command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
  AS_ROOT=(sudo -n)
else
  echo "SKIP: installing packages needs root or passwordless sudo"
  exit 77
fi
export DEBIAN_FRONTEND=noninteractive
# A package the machine's owner installed is theirs: this test does not replace it.
for p in nookling nookling-server; do
  if dpkg -s "$p" >/dev/null 2>&1; then
    echo "SKIP: $p is installed on this machine already"
    exit 77
  fi
done

# Whatever happens, nothing of ours stays installed.
INSTALLED=()
package_cleanup() {
  local rc=$? p
  e2e_cleanup
  for p in "${INSTALLED[@]}"; do
    "${AS_ROOT[@]}" apt-get remove --purge -y "$p" >/dev/null 2>&1 || true
  done
  exit "$rc"
}
trap package_cleanup EXIT

debs="$E2E_TMP/debs"
bash "$ROOT/scripts/build-packages.sh" "$debs" >"$E2E_TMP/build.log" 2>&1 ||
  fail "building the packages failed: $(tail -n 20 "$E2E_TMP/build.log")"
client_deb=$(ls "$debs"/nookling_*.deb)
server_deb=$(ls "$debs"/nookling-server_*.deb 2>/dev/null || true)

# --- lintian: no error, no warning ---
for deb in $client_deb $server_deb; do
  lintian --fail-on none --display-info "$deb" >"$E2E_TMP/lintian.log" 2>"$E2E_TMP/lintian.err" ||
    fail "lintian did not run: $(cat "$E2E_TMP/lintian.err")"
  echo "lintian $(basename "$deb"): $(wc -l <"$E2E_TMP/lintian.log") lines"
  cat "$E2E_TMP/lintian.log"
  if grep -q '^[EW]: ' "$E2E_TMP/lintian.log"; then fail "lintian: errors or warnings in $(basename "$deb")"; fi
done

# --- the program's package ---
INSTALLED+=(nookling)
(cd "$debs" && "${AS_ROOT[@]}" apt-get install -y "./$(basename "$client_deb")") \
  >"$E2E_TMP/apt.log" 2>&1 || fail "apt-get install: $(tail -n 5 "$E2E_TMP/apt.log")"
[ -x /usr/bin/nookling ] || fail "no /usr/bin/nookling after installing"
entry=/usr/share/applications/com.nookling.app.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate"
appstreamcli validate --no-net /usr/share/metainfo/com.nookling.app.metainfo.xml >"$E2E_TMP/as.log" ||
  fail "appstreamcli: $(cat "$E2E_TMP/as.log")"
for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
  [ "$(identify -format %wx%h "/usr/share/icons/hicolor/$size/apps/com.nookling.app.png")" = "$size" ] ||
    fail "no $size icon"
done
[ -s /usr/share/icons/hicolor/scalable/apps/com.nookling.app.svg ] || fail "no scalable icon"

start_xvfb 1920x1080
start_openbox
start_trayer
signed_in_profile installed installed@example.com
# The packaged entry alone makes it the handler (desktop-file-utils' cache).
[ "$(xdg-mime query default x-scheme-handler/nookling)" = com.nookling.app.desktop ] ||
  fail "the package alone does not make nookling the handler"
# An earlier run from a build tree left its own per-user entry of the same id.
user_entry="$XDG_DATA_HOME/applications/com.nookling.app.desktop"
mkdir -p "$(dirname "$user_entry")"
printf '[Desktop Entry]\nType=Application\nName=Nookling\nExec="%s" %%u\n' \
  "$ROOT/build/app/nookling" >"$user_entry"
NOOKLING=/usr/bin/nookling
start_nookling "$E2E_TMP/installed.log"
wait_for grep -qF '[click-through] init -> ON (empty area)' "$E2E_TMP/installed.log" ||
  fail "the installed program did not come up: $(tail -n 5 "$E2E_TMP/installed.log")"
# The overlay sits at physical x = -15: the cat at logical (100, 100) is at (85, 100).
wait_for cat_drawn_at 85 100 || fail "the installed program draws no cat: $(cat_bbox 85 100)"
[ -n "${E2E_SHOTS:-}" ] && cp "$E2E_TMP/shot.png" "$E2E_SHOTS/package-installed.png"
[ "$(readlink -f "/proc/$NOOKLING_PID/exe")" = /usr/bin/nookling ] || fail "not the installed program"
# It registered itself under the packaged desktop id, and the window class
# is the entry's StartupWMClass.
grep -qxF 'x-scheme-handler/nookling=com.nookling.app.desktop' "$XDG_CONFIG_HOME/mimeapps.list" ||
  fail "no registration in mimeapps.list: $(cat "$XDG_CONFIG_HOME/mimeapps.list" 2>&1)"
[ "$(xdg-mime query default x-scheme-handler/nookling)" = com.nookling.app.desktop ] ||
  fail "xdg-mime names $(xdg-mime query default x-scheme-handler/nookling)"
# The installed program leaves the packaged entry (icon and all) in charge:
# no per-user entry hides it, none outlives the package.
[ -e "$user_entry" ] && fail "a per-user entry hides the packaged one: $(grep Exec "$user_entry")"
wm_class=$(grep -oP '^StartupWMClass=\K.*' "$entry")
xprop -id "$(overlay_window)" WM_CLASS | grep -qF "\"$wm_class\"" ||
  fail "WM_CLASS $(xprop -id "$(overlay_window)" WM_CLASS) lacks $wm_class"
echo "ok: the installed program draws the cat and handles nookling: links"
stop_pid "$NOOKLING_PID"

"${AS_ROOT[@]}" apt-get remove --purge -y nookling >"$E2E_TMP/apt.log" 2>&1 ||
  fail "apt-get remove: $(tail -n 5 "$E2E_TMP/apt.log")"
[ -e /usr/bin/nookling ] && fail "/usr/bin/nookling is left after removing"
[ -e "$entry" ] && fail "the desktop entry is left after removing"
dpkg -s nookling >/dev/null 2>&1 && fail "dpkg still knows nookling"
echo "ok: removed"

# --- the server's package ---
if [ -z "$server_deb" ]; then
  echo "SKIP (part): this build has no server package (no install rules for it)"
  echo "1 passed, 0 failed"
  exit 0
fi
INSTALLED+=(nookling-server)
(cd "$debs" && "${AS_ROOT[@]}" apt-get install -y "./$(basename "$server_deb")") \
  >"$E2E_TMP/apt.log" 2>&1 || fail "apt-get install server: $(tail -n 5 "$E2E_TMP/apt.log")"
server=$(command -v nookling-server) || fail "no nookling-server on PATH after installing"
unit=/lib/systemd/system/nookling-server.service
[ -f "$unit" ] || fail "no $unit"
systemd-analyze verify "$unit" >"$E2E_TMP/verify.log" 2>&1 ||
  fail "systemd-analyze verify: $(cat "$E2E_TMP/verify.log")"
echo "ok: $unit verified"
conf=/etc/nookling-server/server.conf
[ -f "$conf" ] || fail "no $conf"
if "$server" --help 2>&1 | grep -q -- '--check-settings'; then
  "$server" --check-settings --config "$conf" >"$E2E_TMP/check.log" 2>&1 ||
    fail "the example settings do not check: $(cat "$E2E_TMP/check.log")"
  echo "ok: $conf checks"
else
  echo "SKIP (part): this server has no --check-settings"
fi
"${AS_ROOT[@]}" apt-get remove --purge -y nookling-server >"$E2E_TMP/apt.log" 2>&1 ||
  fail "apt-get remove server: $(tail -n 5 "$E2E_TMP/apt.log")"
[ -e "$server" ] && fail "$server is left after removing"
[ -e "$conf" ] && fail "$conf is left after purging"
echo "ok: server removed"
echo "1 passed, 0 failed"
