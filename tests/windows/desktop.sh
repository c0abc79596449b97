#!/usr/bin/env bash
# The Windows installer and program under wine64 on a desktop with a window
# manager and a tray host, driven with real input: a silent install into a
# throw-away prefix, the scheme keys in the registry, the tray icon, the
# overlay over the monitor, sign-in by a typed address and a link handed over
# by a second launch, the cat drawn, quit from the tray (status 0), and an
# uninstall that leaves no files and no keys. WIN_SHOTS=DIR keeps screenshots.
source "$(dirname "$0")/../e2e/lib.sh"
source "$(dirname "$0")/../e2e/signin_lib.sh"
source "$(dirname "$0")/winelib.sh"

if [ ! -f "${NOOKLING_SETUP:-}" ]; then
  echo "SKIP: no installer at '${NOOKLING_SETUP:-}' (scripts/build-windows.sh makes it)"
  [ -z "${NOOKLING_REQUIRE_WINDOWS:-}" ] || exit 1
  exit 77
fi
[ -n "${NOOKLING_DEVSERVER:-}" ] || fail "NOOKLING_DEVSERVER not set"
trap 'wine_shutdown; e2e_cleanup' EXIT

shot() {
  import -window root "$E2E_TMP/$1.png"
  [ -z "${WIN_SHOTS:-}" ] || { mkdir -p "$WIN_SHOTS" && cp "$E2E_TMP/$1.png" "$WIN_SHOTS/"; }
}
reg_has() { "$WINE" reg query "$@" >/dev/null 2>&1; }

start_xvfb 1280x800
start_openbox
start_trayer
wine_env "$E2E_TMP/prefix" "$E2E_TMP/home"
wine_boot

# --- silent per-user install -----------------------------------------------
"$WINE" "$(win_path "$NOOKLING_SETUP")" /S || fail "installer exit status $?"
local_app=$("$WINE" cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')
inst=$("$WINE" winepath -u "$local_app\\Programs\\Nookling" 2>/dev/null | tr -d '\r')
inst=${inst%/}
[ -f "$inst/nookling.exe" ] || fail "nothing installed in $inst"
for f in Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll platforms/qwindows.dll \
  tls/qschannelbackend.dll uninstall.exe; do
  [ -f "$inst/$f" ] || fail "installed without $f"
done
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.nookling.app'
"$WINE" reg query "$uninstall_key" /v DisplayVersion 2>/dev/null | grep -q '0\.1\.0' ||
  fail "no uninstall entry with version 0.1.0"
start_menu=$("$WINE" winepath -u "$("$WINE" cmd /c echo %APPDATA% | tr -d '\r')\\Microsoft\\Windows\\Start Menu\\Programs" | tr -d '\r')
[ -f "$start_menu/Nookling.lnk" ] || fail "no Start-menu entry in $start_menu"

# --- the program starts, registers its scheme, shows its tray icon ---------
start_devserver "$E2E_TMP/devserver.log"
export NOOKLING_SUPABASE_URL="$DEV_URL" NOOKLING_PRESENCE_URL="$DEV_URL"
export NOOKLING_SUPABASE_KEY=nookling-dev-publishable-key
EMAIL=wine.cat@example.com
profile_dir=$("$WINE" winepath -u "$local_app\\Nookling" 2>/dev/null | tr -d '\r')
PROFILE_LOG="${profile_dir%/}/nookling.log"
exe_win="$local_app\\Programs\\Nookling\\nookling.exe"
"$WINE" "$exe_win" >"$E2E_TMP/nookling.out" 2>&1 &
NOOKLING_PID=$!
E2E_PIDS+=($NOOKLING_PID)
wait_for log_has "$PROFILE_LOG" '[AuthGate] status = signed_out' ||
  wait_for log_has "$PROFILE_LOG" '[AuthGate] status = signed_out' || fail "no login screen"

command=$("$WINE" reg query 'HKCU\Software\Classes\nookling\shell\open\command' /ve 2>/dev/null | tr -d '\r')
case "$command" in *"\"$exe_win\" \"%1\""*) ;; *) fail "scheme command: $command" ;; esac
"$WINE" reg query 'HKCU\Software\Classes\nookling' /v 'URL Protocol' >/dev/null 2>&1 ||
  fail "no URL Protocol value"

# Wine docks the program's notification icon into the X tray: a small window
# of Wine's explorer.exe (which draws the icons) inside the tray host's panel.
tray_icon() {
  local id
  for id in $(xwininfo -root -tree | awk '/"explorer.exe" "explorer.exe"/ {print $1}'); do
    xwininfo -id "$id" | grep -q IsViewable || continue
    read -r _ _ w h < <(window_geometry "$id")
    if [ "$w" -ge 16 ] && [ "$w" -le 40 ] && [ "$h" -ge 16 ] && [ "$h" -le 40 ]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}
wait_for tray_icon || fail "no tray icon in the X tray"

# The overlay: the program's largest window, over the whole 1280x800 monitor.
overlay() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$NOOKLING_PID" 2>/dev/null); do
    echo "$id $(window_geometry "$id")"
  done | sort -k4 -n -r | head -n1
}
read -r ow ox oy owidth oheight < <(overlay)
[ -n "$ow" ] && [ "$ox" -le 0 ] && [ "$oy" -le 0 ] && [ $((ox + owidth)) -ge 1280 ] &&
  [ $((oy + oheight)) -ge 800 ] || fail "the overlay does not cover the monitor: $(overlay)"

# --- the login card takes a typed address ------------------------------------
sleep 1
shot login
button=$(convert "$E2E_TMP/login.png" -crop 340x400+0+0 +repage -fill white +opaque '#0070F3' \
  -format '%@' info:-)
read -r bw _ bx _ < <(echo "$button" | sed 's/[x+]/ /g')
[ "${bw:-0}" -gt 200 ] || fail "no login button on the screen: $button"
by=$(convert "$E2E_TMP/login.png" -crop 1x400+$((bx + bw - 6))+0 +repage -depth 8 txt:- |
  grep -in '#0070F3' | head -n1 | cut -d: -f1)
by=$((by - 2))
xdotool mousemove --sync $((bx + bw / 2)) $((by - 10 - 14))
sleep 0.5
xdotool click 1
sleep 0.3
xdotool type --delay 30 "$EMAIL"
xdotool key Return
wait_for grep -q 'POST /auth/v1/otp -> 200' "$E2E_TMP/devserver.log" || fail "no link request"
mail=$(mailbox "$EMAIL")
[ "$(echo "$mail" | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["email"])')" = "$EMAIL" ] ||
  fail "the typed address did not arrive: $mail"
link=$(echo "$mail" | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["link"])')
callback=$(location "$link")
case "$callback" in nookling://auth/callback\?code=*) ;; *) fail "unexpected callback: $callback" ;; esac

# --- a second launch hands the link over; the cat is drawn ------------------
"$WINE" "$exe_win" "$callback" >"$E2E_TMP/second.out" 2>&1 || fail "second launch exit status $?"
wait_for log_has "$PROFILE_LOG" '[AuthGate] status = signed_in' || fail "not signed in"
wait_for log_has "$PROFILE_LOG" '[startup] first cat drawn' || fail "the cat was not drawn"
kill -0 "$NOOKLING_PID" || fail "the first instance is gone"
sleep 1
shot signed-in
cat_box=$(convert "$E2E_TMP/signed-in.png" -crop 96x96+85+100 +repage -fuzz 0 -format '%@' info:-)
case "$cat_box" in 0x0* | 96x96*) fail "no cat on the screen at (100, 100): $cat_box" ;; esac
[ "$(pixel_hex $((bx + bw - 6)) $((by + 6)))" != 0070F3 ] || fail "the login card is still shown"

# --- quit from the tray: exit status 0 ---------------------------------------
icon=$(tray_icon)
menu_window() {
  local id
  for id in $(xdotool search --onlyvisible --pid "$NOOKLING_PID" 2>/dev/null); do
    read -r _ _ w h < <(window_geometry "$id")
    if [ "$w" -gt 40 ] && [ "$w" -lt 600 ] && [ "$h" -gt 40 ] && [ "$h" -lt 400 ]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}
click_window "$icon" 1
wait_for menu_window || fail "the tray menu did not show"
# The menu must still be there a moment later (Wine's shell takes the
# foreground on the click, which closes a menu that does not hold on).
sleep 1
menu=$(menu_window) || fail "the tray menu closed by itself"
read -r mx my mw mh < <(window_geometry "$menu")
shot tray-menu
xdotool mousemove --sync $((mx + mw / 2)) $((my + 4 + (mh - 8) * 7 / 8))
sleep 0.3
xdotool click 1
for _ in $(seq 100); do kill -0 "$NOOKLING_PID" 2>/dev/null || break; sleep 0.1; done
kill -0 "$NOOKLING_PID" 2>/dev/null && fail "종료 did not end the program"
wait "$NOOKLING_PID" || fail "exit status $? after 종료"

# --- uninstall: no files, no keys ----------------------------------------------
# The program's autostart value, as "Start at log-in" writes it.
"$WINE" reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Nookling /d "\"$exe_win\"" /f \
  >/dev/null 2>&1 || fail "could not write the Run value"
"$WINE" "$local_app\\Programs\\Nookling\\uninstall.exe" /S || fail "uninstaller exit status $?"
# The uninstaller runs from a copy of itself and returns at once.
gone_dir() { [ ! -e "$inst" ]; }
wait_for gone_dir || wait_for gone_dir || fail "left behind: $(find "$inst" | head)"
reg_has 'HKCU\Software\Classes\nookling' && fail "the scheme key is left"
reg_has 'HKCU\Software\Microsoft\Windows\CurrentVersion\Run' /v Nookling && fail "the Run value is left"
reg_has "$uninstall_key" && fail "the uninstall entry is left"
[ -e "$start_menu/Nookling.lnk" ] && fail "the Start-menu entry is left"
echo "1 passed, 0 failed"
