# Helpers of the Wayland desktop tests: Debian's sway, headless, with
# Xwayland, a session bus and swaybar's tray. Sourced after lib.sh.
#
# sway refuses to run as root, so as root the compositor, its bar, Xwayland
# and the session bus run as nobody; the bus and the X server are opened to
# this user, who runs the program, grim and swaymsg.

SWAY_RT=""
# The prefix that runs a command as the compositor's user (a plain command
# after it keeps $! the command's own PID).
AS_SESSION_USER=()
if [ "$(id -u)" = 0 ]; then
  AS_SESSION_USER=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi

# start_sway WIDTH HEIGHT — sets SWAY_RT, WAYLAND_SOCKET_PATH, SWAYSOCK,
# SWAY_DISPLAY (Xwayland's) and SESSION_BUS.
start_sway() {
  local width=$1 height=$2 i pid
  for tool in sway swaymsg swaybar Xwayland grim dbus-daemon; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps.sh installs it)"
  done
  SWAY_RT="$E2E_TMP/sway-runtime"
  mkdir -p "$SWAY_RT"
  chmod 700 "$SWAY_RT"
  if [ "$(id -u)" = 0 ]; then
    chmod 711 "$E2E_TMP"
    chown nobody:nogroup "$SWAY_RT"
  fi
  # A session bus of the test's own, open to both users, for swaybar's tray.
  cat >"$E2E_TMP/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$SWAY_RT/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  "${AS_SESSION_USER[@]}" dbus-daemon --config-file="$E2E_TMP/bus.conf" --nofork >/dev/null 2>&1 &
  E2E_PIDS+=($!)
  SESSION_BUS="unix:path=$SWAY_RT/bus"
  wait_for test -S "$SWAY_RT/bus" || fail "no session bus"

  # White background, so the screenshot helpers of lib.sh read what is drawn;
  # a bar with a tray and no status text.
  cat >"$E2E_TMP/sway.config" <<EOF
xwayland enable
output HEADLESS-1 resolution ${width}x${height} position 0 0 bg #ffffff solid_color
default_border none
bar {
    position bottom
    tray_output *
    workspace_buttons no
}
exec sh -c 'echo "\$DISPLAY" >"\$XDG_RUNTIME_DIR/xdisplay"'
EOF
  "${AS_SESSION_USER[@]}" env -i PATH="$PATH" HOME="$SWAY_RT" XDG_RUNTIME_DIR="$SWAY_RT" \
    DBUS_SESSION_BUS_ADDRESS="$SESSION_BUS" WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 \
    WLR_RENDERER=pixman sway -c "$E2E_TMP/sway.config" >"$E2E_TMP/sway.log" 2>&1 &
  SWAY_PID=$!
  E2E_PIDS+=($SWAY_PID)
  for i in $(seq 100); do
    [ -s "$SWAY_RT/xdisplay" ] && [ -S "$SWAY_RT/wayland-1" ] && break
    kill -0 "$SWAY_PID" 2>/dev/null || fail "sway ended: $(tail -n 3 "$E2E_TMP/sway.log")"
    sleep 0.1
  done
  [ -s "$SWAY_RT/xdisplay" ] || fail "sway did not start"
  WAYLAND_SOCKET_PATH="$SWAY_RT/wayland-1"
  SWAYSOCK=$(ls "$SWAY_RT"/sway-ipc.*.sock)
  SWAY_DISPLAY=$(cat "$SWAY_RT/xdisplay")
  export SWAYSOCK
  # Xwayland admits its own user only; let this one in too.
  if [ "$(id -u)" = 0 ]; then
    "${AS_SESSION_USER[@]}" env DISPLAY="$SWAY_DISPLAY" xhost "+si:localuser:$(id -un)" >/dev/null ||
      fail "Xwayland did not start"
  fi
  wait_for bus_has_name org.kde.StatusNotifierWatcher || fail "swaybar's tray did not start"
  # sway's helpers (swaybar, swaybg, Xwayland) leave its process tree; they
  # carry its runtime folder in their environment, which names them exactly.
  local env
  for env in /proc/[0-9]*/environ; do
    pid=${env#/proc/}
    pid=${pid%/environ}
    [ "$pid" = "$SWAY_PID" ] && continue
    if { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -qxF "XDG_RUNTIME_DIR=$SWAY_RT"; then
      E2E_PIDS+=("$pid")
    fi
  done
}

# bus_has_name NAME — someone owns NAME on the test's session bus.
bus_has_name() {
  dbus-send --bus="$SESSION_BUS" --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null | grep -q 'boolean true'
}

# tray_items — the StatusNotifier items swaybar's tray shows.
tray_items() {
  dbus-send --bus="$SESSION_BUS" --print-reply --dest=org.kde.StatusNotifierWatcher \
    /StatusNotifierWatcher org.freedesktop.DBus.Properties.Get \
    string:org.kde.StatusNotifierWatcher string:RegisteredStatusNotifierItems 2>/dev/null |
    grep -o 'string "[^"]*"' || true
}

# on_sway CMD... — CMD in the sway session: Wayland, Xwayland and the bus.
on_sway() {
  env WAYLAND_DISPLAY="$WAYLAND_SOCKET_PATH" DISPLAY="$SWAY_DISPLAY" \
    DBUS_SESSION_BUS_ADDRESS="$SESSION_BUS" "$@"
}

seat() {
  swaymsg seat seat0 cursor "$@" >/dev/null
}

# Screenshots come from the compositor: an X screenshot of a rootless
# Xwayland shows nothing. These replace lib.sh's X versions.
bbox_non_white() {
  on_sway grim "$E2E_TMP/shot.png"
  convert "$E2E_TMP/shot.png" -crop "${3}x${4}+${1}+${2}" +repage -fuzz 0 \
    -format '%@' info:- 2>/dev/null
}

# count_non_black_in_shot X Y W H — pixels of the last screenshot in the box
# that are not black (swaybar's background).
count_non_black_in_shot() {
  convert "$E2E_TMP/shot.png" -crop "${3}x${4}+${1}+${2}" +repage -depth 8 txt:- 2>/dev/null |
    tail -n +2 | grep -vic '#000000' || true
}
