# Sourced by scripts/test-windows, scripts/screenshot and scripts/check-windows-package: a
# throw-away Wine prefix for this run and, when asked, a virtual X display of its own. On exit
# every Wine process of the prefix is ended, the display stopped and the prefix removed.
#   wine_start [--display]
# Without a display Wine never opens a window (console windows of started programs included),
# which is what the offscreen tests want; the `windows` platform needs the display.

WINE64=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver

wine_stop() {
  if [ -n "${WINE_TMP:-}" ]; then
    WINEPREFIX="$WINE_TMP/prefix" timeout 30 "$WINESERVER" -k 2>/dev/null || true
    WINEPREFIX="$WINE_TMP/prefix" timeout 30 "$WINESERVER" -w 2>/dev/null || true
  fi
  if [ -n "${WINE_XVFB:-}" ]; then
    kill "$WINE_XVFB" 2>/dev/null || true
    wait "$WINE_XVFB" 2>/dev/null || true
  fi
  [ -n "${WINE_TMP:-}" ] && rm -rf "$WINE_TMP"
  return 0
}

wine_start() {
  WINE_TMP="$(mktemp -d /tmp/bvdinst-wine.XXXXXX)"
  WINE_XVFB=""
  trap wine_stop EXIT
  trap 'exit 130' INT TERM
  export WINEPREFIX="$WINE_TMP/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  if [ "${1:-}" = "--display" ]; then
    # Xvfb picks a free display number and writes it to fd 3.
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WINE_TMP/display" 2>"$WINE_TMP/xvfb.log" &
    WINE_XVFB=$!
    local i
    for i in $(seq 100); do
      [ -s "$WINE_TMP/display" ] && break
      sleep 0.1
    done
    if [ ! -s "$WINE_TMP/display" ]; then
      echo "Xvfb did not start within 10 s:" >&2
      cat "$WINE_TMP/xvfb.log" >&2
      return 1
    fi
    export DISPLAY=":$(head -n1 "$WINE_TMP/display")"
  fi
  # The prefix is made before any test so that its start-up messages stay out of their output.
  # Wine's loader runs wineboot itself for a new prefix and waits for it; an explicit `wineboot`
  # would start a second service manager, and services created through one would be missing from
  # the other's lists, depending on which answers.
  timeout 180 "$WINE64" cmd.exe /c exit >/dev/null 2>&1 || true
}
