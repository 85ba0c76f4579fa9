#!/usr/bin/env bash
# Runs a command with an accessibility bus of its own, on the private session
# bus that scripts/with-xvfb.sh gives each test: at-spi's bus launcher owns
# org.a11y.Bus on that session bus and starts the accessibility bus and its
# registry, and the screen-reader flag is set, as a screen reader would set
# it. The machine's own accessibility bus is never touched. A launcher that
# does not answer in time is a failed precondition (status 2).
set -euo pipefail

precondition_failed() {
  echo "precondition failed: $*" >&2
  exit 2
}

launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || precondition_failed "no $launcher (Debian package at-spi2-core)"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || precondition_failed "no session bus of the test's own"

# with-xvfb.sh switches the toolkit's accessibility off for every other test.
unset NO_AT_BRIDGE GTK_A11Y

workdir=$(mktemp -d)
"$launcher" --launch-immediately >"$workdir/launcher.log" 2>&1 &
launcher_pid=$!
cleanup() {
  kill "$launcher_pid" 2>/dev/null || true
  wait "$launcher_pid" 2>/dev/null || true
  rm -rf "$workdir"
}
trap cleanup EXIT

deadline=$((SECONDS + ${WITH_A11Y_WAIT:-60}))
until gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
  --method org.a11y.Bus.GetAddress >/dev/null 2>&1; do
  kill -0 "$launcher_pid" 2>/dev/null || precondition_failed "the bus launcher ended: $(tail -n 3 "$workdir/launcher.log")"
  ((SECONDS < deadline)) || precondition_failed "no accessibility bus within the wait"
  sleep 0.05
done
for property in IsEnabled ScreenReaderEnabled; do
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Set org.a11y.Status "$property" '<true>' >/dev/null
done

status=0
"$@" || status=$?
exit "$status"
