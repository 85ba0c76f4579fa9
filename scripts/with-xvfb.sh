#!/usr/bin/env bash
# Runs a command on a private virtual X server (large enough for a window at
# scale 2) with a window manager, so windows can be closed as a user would.
set -euo pipefail

fdfile=$(mktemp)
Xvfb -displayfd 5 -screen 0 3840x2400x24 -nolisten tcp 5>"$fdfile" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$fdfile" ] && break; sleep 0.1; done
display=":$(tr -d '[:space:]' <"$fdfile")"
rm -f "$fdfile"
export DISPLAY="$display"
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 50); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
cleanup() { kill "$wm" "$xvfb" 2>/dev/null || true; }
trap cleanup EXIT
export NO_AT_BRIDGE=1
# A session bus of its own: without a reachable one, GLib may start one
# through dbus-launch that outlives the run, and the engine's sandbox misbehaves.
dbus-run-session -- "$@"
