# Shared helpers for the desktop end-to-end tests (bash). Each test gets its
# own Xvfb display, XDG folders and processes, and kills them by PID on exit.

set -euo pipefail

E2E_PIDS=()
E2E_TMP=$(mktemp -d /tmp/nookling-e2e.XXXXXX)

e2e_cleanup() {
  local pid
  for ((i = ${#E2E_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${E2E_PIDS[i]}
    kill "$pid" 2>/dev/null || true
  done
  sleep 0.2
  for pid in "${E2E_PIDS[@]}"; do
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # Logs go with the screenshots when the test keeps any.
  if [ -n "${E2E_SHOTS:-}" ]; then
    local f
    for f in $(find "$E2E_TMP" -name '*.log' 2>/dev/null); do
      cp "$f" "$E2E_SHOTS/$(echo "${f#"$E2E_TMP"/}" | tr / -)" 2>/dev/null || true
    done
  fi
  rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# start_xvfb WIDTHxHEIGHT [DPI] — sets DISPLAY (XVFB_ARGS adds server
# options). The root window is white (-wr), so a screenshot tells desktop (white) from an opaque black overlay.
# -noreset: without it the server resets when its last client leaves, and the
# Xft.dpi merged below would be gone before the program starts.
start_xvfb() {
  local size=$1 dpi=${2:-96}
  local dfile="$E2E_TMP/display"
  rm -f "$dfile"
  # shellcheck disable=SC2086
  Xvfb -displayfd 3 -screen 0 "${size}x24" -dpi "$dpi" -wr -noreset -nolisten tcp ${XVFB_ARGS:-} \
    3>"$dfile" >/dev/null 2>&1 &
  E2E_PIDS+=($!)
  for _ in $(seq 100); do
    [ -s "$dfile" ] && break
    sleep 0.05
  done
  [ -s "$dfile" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$dfile")"
  if [ "$dpi" != 96 ]; then
    echo "Xft.dpi: $dpi" | xrdb -merge
  fi
}

start_openbox() {
  openbox --sm-disable >/dev/null 2>&1 &
  E2E_PIDS+=($!)
  OPENBOX_PID=$!
  sleep 0.5
}

start_xcompmgr() {
  xcompmgr >/dev/null 2>&1 &
  E2E_PIDS+=($!)
  sleep 0.5
}

# stop_pid PID — ends one process this test started and waits for it.
stop_pid() {
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# toplevel_of ID — the window's child of the root: the window itself, or the
# frame a window manager put it in (X reports that one under the pointer).
toplevel_of() {
  local id=$1 parent root
  root=$(xwininfo -root | awk '/Window id:/{print $4; exit}')
  for _ in 1 2 3 4 5; do
    parent=$(xwininfo -children -id "$id" 2>/dev/null | awk '/Parent window id:/{print $4; exit}')
    [ -z "$parent" ] || [ "$((parent))" = "$((root))" ] && break
    id=$parent
  done
  echo "$((id))"
}

# pointer_on_overlay X Y — whether the X server delivers the pointer at X Y to
# the overlay (directly or through its window-manager frame).
pointer_on_overlay() {
  local under
  under=$(window_under_pointer "$1" "$2")
  [ -n "$under" ] && [ "$((under))" = "$(toplevel_of "$(overlay_window)")" ] ||
    [ "$((under))" = "$(($(overlay_window)))" ]
}

start_trayer() {
  trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel \
    --height 32 --expand false --transparent false >/dev/null 2>&1 &
  E2E_PIDS+=($!)
  sleep 0.5
}

# Fresh profile, XDG folders and runtime dir for one simulated user.
# use_profile NAME
use_profile() {
  local base="$E2E_TMP/$1"
  mkdir -p "$base/data" "$base/config" "$base/runtime" "$base/cache"
  chmod 700 "$base/runtime"
  export XDG_DATA_HOME="$base/data" XDG_CONFIG_HOME="$base/config"
  export XDG_RUNTIME_DIR="$base/runtime" XDG_CACHE_HOME="$base/cache"
  # No session bus, so no keychain service: sessions live in the profile's
  # owner-only file, where seed_session puts them (and no bus is started on
  # the test's display by D-Bus autolaunch).
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$base/runtime/no-bus"
  PROFILE_LOG="$base/data/Nookling/nookling.log"
}

# start_nookling LOGFILE [args...] — sets NOOKLING_PID.
start_nookling() {
  local log=$1
  shift
  "$NOOKLING" "$@" >"$log" 2>&1 &
  NOOKLING_PID=$!
  E2E_PIDS+=($NOOKLING_PID)
}

# wait_for CMD... — retries for up to 10 s.
wait_for() {
  for _ in $(seq 100); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}

# The program's top-level X windows: "ID X Y W H" per line.
nookling_windows() {
  local id
  for id in $(xdotool search --classname '^nookling$' 2>/dev/null); do
    echo "$id $(window_geometry "$id")"
  done
}

# The overlay's X window id: the program's largest window.
overlay_window() {
  local id
  id=$(nookling_windows | sort -k4 -n -r | head -n1 | cut -d' ' -f1)
  [ -n "$id" ] && echo "$id"
}

# The overlay is mapped and viewable.
overlay_viewable() {
  local id
  id=$(overlay_window) && xwininfo -id "$id" 2>/dev/null | grep -q IsViewable
}

# The tray icon's X window (embedded in the tray host): a small one.
tray_icon_window() {
  local id
  id=$(nookling_windows | awk '$4 > 1 && $4 < 100 && $5 > 1 && $5 < 100 {print $1; exit}')
  [ -n "$id" ] && echo "$id"
}

# click_window ID BUTTON — a real click at the window's centre.
click_window() {
  local x y w h
  read -r x y w h < <(window_geometry "$1")
  # The overlay covers the whole screen; its click-through poll (every 33 ms)
  # must see the pointer leave the cat before the click lands beneath.
  xdotool mousemove --sync $((x + w / 2)) $((y + h / 2))
  sleep 0.15
  xdotool click "$2"
}

# "X Y W H" of a window as the X server reports it (absolute upper-left).
window_geometry() {
  xwininfo -id "$1" 2>/dev/null | awk '/Absolute upper-left X/{x=$4} /Absolute upper-left Y/{y=$4} /Width:/{w=$2} /Height:/{h=$2} END{print x, y, w, h}'
}

# The open tray menu's X window: a mapped window of ours, neither the overlay
# nor the tray icon.
tray_menu_window() {
  local overlay icon id
  overlay=$(overlay_window)
  icon=$(tray_icon_window)
  for id in $(xdotool search --onlyvisible --classname '^nookling$' 2>/dev/null); do
    [ "$id" = "$overlay" ] || [ "$id" = "$icon" ] && continue
    read -r _ _ w h < <(window_geometry "$id")
    if [ "$w" -gt 40 ] && [ "$h" -gt 40 ]; then echo "$id"; return 0; fi
  done
  return 1
}

# choose_tray_entry BUTTON INDEX — opens the tray menu with a real click and
# clicks entry INDEX (0-based, four entries of equal height).
choose_tray_entry() {
  local icon menu x y w h
  icon=$(tray_icon_window)
  [ -n "$icon" ] || fail "no tray icon"
  click_window "$icon" "$1"
  wait_for tray_menu_window || fail "tray menu did not open"
  menu=$(tray_menu_window)
  read -r x y w h < <(window_geometry "$menu")
  xdotool mousemove --sync $((x + w / 2)) $((y + 4 + (h - 8) * (2 * $2 + 1) / 8))
  sleep 0.15
  xdotool click 1
}

# Alt+F4 through the window manager (real input to the focused overlay);
# waits until the overlay is unmapped.
press_alt_f4() {
  local w=$1
  for _ in 1 2 3; do
    xdotool windowactivate --sync "$w" >/dev/null 2>&1 || xdotool windowfocus --sync "$w" || true
    xdotool key alt+F4
    if wait_for sh -c "xwininfo -id $w | grep -q IsUnMapped"; then return 0; fi
  done
  fail "Alt+F4 did not hide the overlay"
}

# A screenshot of the whole screen as a text table "x,y: (r,g,b...)" lines
# is too slow; instead crop to a box and count pixels that differ from the
# root colour. count_non_root X Y W H ROOTHEX
count_non_root() {
  local x=$1 y=$2 w=$3 h=$4 root=$5
  import -window root -crop "${w}x${h}+${x}+${y}" +repage -depth 8 txt:- 2>/dev/null |
    tail -n +2 | grep -vic "#${root}" || true
}

# pixel_hex X Y — "RRGGBB" of one screen pixel.
pixel_hex() {
  import -window root -crop "1x1+$1+$2" +repage -depth 8 txt:- 2>/dev/null |
    tail -n1 | grep -o '#[0-9A-Fa-f]\{6\}' | head -n1 | tr -d '#' | tr 'a-f' 'A-F'
}

# The window the X server reports under the pointer after moving it to X Y.
window_under_pointer() {
  xdotool mousemove --sync "$1" "$2"
  sleep 0.3
  xdotool getmouselocation --shell | sed -n 's/^WINDOW=//p'
}

# bbox_non_white X Y W H — "WxH+X+Y" (relative to the box) of what is drawn
# (not the white root) inside the box.
bbox_non_white() {
  import -window root "$E2E_TMP/shot.png"
  convert "$E2E_TMP/shot.png" -crop "${3}x${4}+${1}+${2}" +repage -fuzz 0 \
    -format '%@' info:- 2>/dev/null
}

# cat_bbox X Y — what is drawn in the cat's box at screen (X, Y), below the
# bubble's tail and shadow (which reach into the box's top rows): "WxH+X+Y"
# inside the 96 x 84 area that starts 12 px down.
cat_bbox() {
  bbox_non_white "$1" $(($2 + 12)) 96 84
}

# cat_drawn_at X Y — the awake cat (idle frames: sprite columns 6..26 from
# row 5, or row 6 while breathing in, at x3) is drawn in the box at (X, Y).
cat_drawn_at() {
  case "$(cat_bbox "$1" "$2")" in
  63x*+18+3 | 63x*+18+6) return 0 ;;
  *) return 1 ;;
  esac
}

# bbox_within "WxH+X+Y" X0 Y0 X1 Y1 — the box lies inside the rectangle.
bbox_within() {
  local w h x y
  IFS='x+' read -r w h x y <<<"$1"
  [ "$x" -ge "$2" ] && [ "$y" -ge "$3" ] && [ $((x + w)) -le "$4" ] && [ $((y + h)) -le "$5" ]
}

log_has() {
  grep -qF -- "$2" "$1"
}

# click_at X Y [BUTTON] — a real click; the pause lets the click-through poll
# (every 33 ms) see the pointer first.
click_at() {
  xdotool mousemove --sync "$1" "$2"
  sleep 0.25
  xdotool click "${3:-1}"
}

# drag X0 Y0 X1 Y1 — a real drag in four steps.
drag() {
  xdotool mousemove --sync "$1" "$2"
  sleep 0.2
  xdotool mousedown 1
  for k in 1 2 3 4; do
    xdotool mousemove --sync $(($1 + ($3 - $1) * k / 4)) $(($2 + ($4 - $2) * k / 4))
    sleep 0.1
  done
  xdotool mouseup 1
  sleep 0.4
}

# drawn X Y W H — something is drawn in the box (its corners being background);
# gone X Y W H — nothing is.
drawn() { [ -n "$(bbox_non_white "$@" | grep -v '^0x0')" ]; }
gone() { ! drawn "$@"; }
