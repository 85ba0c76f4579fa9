#!/usr/bin/env bash
# Runs a command under a private headless Wayland compositor (weston's
# headless backend, large enough for a window at scale 2) with a session bus
# of its own. The compositor's socket lives in a private XDG_RUNTIME_DIR, so
# no other test's windows share it, and GDK is told to use Wayland only: a
# program that fell back to X11 would fail instead of passing unseen.
#
# When the compositor cannot be had in time, it says so as a failed
# precondition (status 2) and never runs the command.
set -euo pipefail

# Seconds to wait for the compositor; generous, since a loaded machine can
# take a while to start it.
wait_seconds=${WITH_WESTON_WAIT:-60}

precondition_failed() {
  echo "precondition failed: $*" >&2
  exit 2
}

command -v weston >/dev/null || precondition_failed "weston is not installed"

runtime=$(mktemp -d)
chmod 700 "$runtime"
weston_pid=""
cleanup() {
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null
  [ -n "$weston_pid" ] && wait "$weston_pid" 2>/dev/null
  rm -rf "$runtime"
  return 0
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$runtime
socket=wayland-test
XDG_RUNTIME_DIR=$runtime weston --backend=headless-backend.so --socket="$socket" \
  --width=3840 --height=2400 --idle-time=0 --no-config --log="$runtime/weston.log" \
  >/dev/null 2>&1 &
weston_pid=$!
deadline=$((SECONDS + wait_seconds))
until [ -S "$runtime/$socket" ]; do
  kill -0 "$weston_pid" 2>/dev/null ||
    precondition_failed "weston ended: $(tail -n 3 "$runtime/weston.log" 2>/dev/null)"
  ((SECONDS < deadline)) || precondition_failed "weston gave no socket within ${wait_seconds} s"
  sleep 0.05
done

export WAYLAND_DISPLAY=$socket
export GDK_BACKEND=wayland
# No accessibility bus: the test's bus cannot start the machine's, and GTK
# would warn that it found none. A test of accessibility starts its own.
export NO_AT_BRIDGE=1 GTK_A11Y=none
unset DISPLAY
# A session bus of its own, as under with-xvfb.sh.
status=0
bash "$(dirname "$0")/with-test-bus.sh" "$@" || status=$?
exit "$status"
