#!/usr/bin/env bash
# Runs a command on a private virtual X server (large enough for a window at
# scale 2) with a window manager and a session bus of its own, so windows can
# be closed as a user would. Every end-to-end test that opens a window runs
# under its own copy of this: no other test can take its focus, move its
# pointer, cover its window or turn up in its window searches.
#
# When the display or the window manager cannot be had in time, it says so as
# a failed precondition (status 2) and never runs the command.
set -euo pipefail

# Seconds to wait for the X server and the window manager; generous, since a
# loaded machine can take a while to start either.
wait_seconds=${WITH_XVFB_WAIT:-60}

precondition_failed() {
  echo "precondition failed: $*" >&2
  exit 2
}

workdir=$(mktemp -d)
xvfb="" wm=""
cleanup() {
  [ -n "$wm" ] && kill "$wm" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  [ -n "$xvfb" ] && wait "$xvfb" 2>/dev/null
  rm -rf "$workdir"
  return 0
}
trap cleanup EXIT

# -displayfd picks a free display number and writes it once the server
# accepts connections.
Xvfb -displayfd 5 -screen 0 3840x2400x24 -nolisten tcp 5>"$workdir/display" 2>"$workdir/xvfb.log" &
xvfb=$!
deadline=$((SECONDS + wait_seconds))
until [ -s "$workdir/display" ] && grep -q $'\n' "$workdir/display"; do
  kill -0 "$xvfb" 2>/dev/null || precondition_failed "Xvfb ended: $(tail -n 3 "$workdir/xvfb.log")"
  ((SECONDS < deadline)) || precondition_failed "Xvfb gave no display within ${wait_seconds} s"
  sleep 0.05
done
export DISPLAY=":$(tr -d '[:space:]' <"$workdir/display")"

# openbox is started again if it ends before it manages the display (seen
# once under heavy load); the third end is a failed precondition.
openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
wm=$!
wm_starts=1
until wmctrl -m >/dev/null 2>&1; do
  if ! kill -0 "$wm" 2>/dev/null; then
    ((wm_starts < 3)) ||
      precondition_failed "openbox ended on $DISPLAY: $(tail -n 3 "$workdir/openbox.log")"
    openbox --sm-disable >"$workdir/openbox.log" 2>&1 &
    wm=$!
    ((wm_starts += 1))
  fi
  ((SECONDS < deadline)) || precondition_failed "no window manager on $DISPLAY within ${wait_seconds} s"
  sleep 0.05
done

# No accessibility bus: the test's bus cannot start the machine's, and GTK
# would warn that it found none. A test of accessibility starts its own.
export NO_AT_BRIDGE=1 GTK_A11Y=none
unset WAYLAND_DISPLAY
# A session bus of its own that starts only the test's own stand-in services
# (scripts/with-test-bus.sh): without a reachable bus, GLib may start one
# through dbus-launch that outlives the run, and the engine's sandbox misbehaves.
status=0
bash "$(dirname "$0")/with-test-bus.sh" "$@" || status=$?
exit "$status"
